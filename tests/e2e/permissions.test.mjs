// Web permissions on Linux: the service's page asks, the user answers in the
// bar above the page, the answer is kept across restarts and can be cleared
// from the context menu; other pages are refused without a question; web
// notifications reach the desktop's notification service (a stand-in on the
// program's private session bus) and a click on one brings the window back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, launch, findWindow, xdotool, waitFor, sleep } from './lib.mjs';
import { startService, makeRecorder, html, e2eSetup, SERVICE_HOST, OTHER_HOST, PORT } from './service.mjs';

const SITE = `https://${SERVICE_HOST}:${PORT}`;
const HELPER = new URL('./session-helper.py', import.meta.url).pathname;

// What the service's page can be told to do; each answers with a result.
const PAGE_SCRIPT = `
const page = Math.random().toString(36).slice(2);
function report(data) {
  return fetch('${SITE}/report', { method: 'POST', body: JSON.stringify({ page, ...data }) });
}
const denied = (e) => (e && e.name === 'NotAllowedError' ? 'denied' : 'error:' + (e && e.name));
const notifications = [];
const actions = {
  async notifications() { return Notification.requestPermission(); },
  location() {
    return new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('granted'), (e) => resolve(e.code === 1 ? 'denied' : 'granted'), { timeout: 15000 }));
  },
  async media() {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
      stream.getTracks().forEach((track) => track.stop());
      return 'granted';
    } catch (e) { return denied(e); }
  },
  async clipboard() {
    try { await navigator.clipboard.readText(); return 'granted'; } catch (e) { return denied(e); }
  },
  async query({ names }) {
    const states = {};
    for (const name of names) {
      try { states[name] = (await navigator.permissions.query({ name })).state; } catch (e) { states[name] = 'error:' + e.name; }
    }
    states.notification = Notification.permission;
    return states;
  },
  notify({ title, body, tag }) {
    const n = new Notification(title, { body, tag });
    notifications.push(n);
    for (const event of ['show', 'click', 'close', 'error']) {
      n.addEventListener(event, () => report({ notification: tag, event }));
    }
    return 'made';
  },
  unframe() { document.querySelectorAll('iframe').forEach((f) => f.remove()); return 'removed'; },
  close({ tag }) { notifications.find((n) => n.tag === tag).close(); return 'closed'; },
  frame({ kind }) {
    const frame = document.createElement('iframe');
    // It covers the page, so that the next click is the frame's.
    frame.style = 'position:fixed;inset:0;width:100%;height:100%;border:0';
    frame.src = 'https://${OTHER_HOST}:${PORT}/frame?kind=' + kind;
    document.body.append(frame);
    return 'added';
  },
  leave({ kind }) {
    // A top-level document that is not the service's address (it keeps the
    // service's origin): it may not ask.
    setTimeout(() => {
      const w = window;
      w.location.href = 'about:blank';
      const wait = setInterval(() => {
        if (w.location.href !== 'about:blank' || !w.document.body) return;
        clearInterval(wait);
        const script = w.document.createElement('script');
        script.textContent = '(' + run.toString() + ')(' + JSON.stringify(kind) + ')';
        w.document.body.append(script);
      }, 20);
    }, 0);
    return 'leaving';
  },
};
async function run(kind) {
  const page = 'blank';
  const result = await ({
    location: () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('granted'), (e) => resolve(e.code === 1 ? 'denied' : 'granted'), { timeout: 15000 })),
    media: () => navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'granted',
      (e) => (e.name === 'NotAllowedError' ? 'denied' : 'error:' + e.name)),
  })[kind]();
  fetch('${SITE}/report', { method: 'POST', body: JSON.stringify({ page, kind, result }) });
}
// Commands that need a user gesture (the engine refuses some requests
// without one) run on the next click in the page.
function clicked() {
  return new Promise((resolve) => document.addEventListener('click', resolve, { once: true, capture: true }));
}
async function poll() {
  for (;;) {
    let command;
    try {
      const answer = await fetch('/command?page=' + page);
      command = await answer.json();
    } catch { return; }
    if (command.gesture) {
      const click = clicked();
      report({ armed: command.id });
      await click;
    }
    let result;
    try { result = await actions[command.op](command); } catch (e) { result = 'error:' + e; }
    report({ id: command.id, result });
  }
}
report({ ready: true, notification: Notification.permission });
poll();
`;

const FRAME_SCRIPT = (kind) => `<body style="margin:0;height:100vh"><script>
const run = {
  notifications: () => Notification.requestPermission(),
  location: () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve('granted'), (e) => resolve(e.code === 1 ? 'denied' : 'granted'), { timeout: 15000 })),
  media: () => navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'granted', (e) => e.name === 'NotAllowedError' ? 'denied' : 'error:' + e.name),
}[${JSON.stringify(kind)}];
const send = (data) => fetch('${SITE}/report', { method: 'POST', body: JSON.stringify({ page: 'frame', kind: ${JSON.stringify(kind)}, ...data }) });
// With the user's click, as a page would ask.
document.addEventListener('click', () =>
  Promise.resolve().then(run).catch((e) => 'error:' + e).then((result) => send({ result })), { once: true });
send({ armed: true });
</script>`;

// The service with a command channel to its page: the page fetches
// /command?page=ID and gets the next command for it.
async function startPermissionService() {
  const waiting = new Map();
  const queued = new Map();
  let ids = 0;
  const service = await startService(e2eSetup.trust, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, `<!DOCTYPE html><meta charset="utf-8"><title>Service</title>
<body style="font:30px sans-serif"><p>The service</p><script>${PAGE_SCRIPT}</script>`),
    [`${SERVICE_HOST} /command`]: (req, res, url) => {
      const page = url.searchParams.get('page');
      const list = queued.get(page) ?? [];
      if (list.length) return answer(res, list.shift());
      waiting.set(page, res);
      req.on('close', () => waiting.get(page) === res && waiting.delete(page));
    },
    [`${OTHER_HOST} /frame`]: (req, res, url) =>
      html(res, `<!DOCTYPE html><title>frame</title>${FRAME_SCRIPT(url.searchParams.get('kind'))}`),
  });
  function answer(res, command) {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify(command));
  }
  // Sends a command to the page `page` and resolves to its result.
  service.command = async (page, command, click) => {
    const id = ++ids;
    const full = { id, ...command };
    const res = waiting.get(page);
    if (res) {
      waiting.delete(page);
      answer(res, full);
    } else {
      queued.set(page, [...(queued.get(page) ?? []), full]);
    }
    if (command.gesture) {
      await waitFor(() => service.reports.find((r) => r.armed === id), { what: `the page ready for ${command.op}` });
      await click();
    }
    const report = await waitFor(() => service.reports.find((r) => r.id === id),
      { what: `the result of ${command.op}`, timeout: 30000 });
    return report.result;
  };
  return service;
}

function helperCall(socket, command) {
  return new Promise((resolve, reject) => {
    const connection = net.createConnection(socket);
    let text = '';
    connection.on('connect', () => connection.write(JSON.stringify(command) + '\n'));
    connection.on('data', (d) => (text += d));
    connection.on('end', () => {
      try {
        const answer = JSON.parse(text);
        if (!answer.ok) reject(new Error(`${command.op}: ${answer.error}`));
        else resolve(answer.value);
      } catch (e) {
        reject(e);
      }
    });
    connection.on('error', reject);
  });
}

// One user's machine: a display, the service, and a home that survives
// restarts of the program.
async function machine(t) {
  const screen = await startDisplay();
  t.after(screen.stop);
  const service = await startPermissionService();
  t.after(service.stop);
  const recorder = makeRecorder();
  const dataFolder = join(recorder.env.XDG_DATA_HOME, 'com.brisen.quorila');
  let runs = 0;
  let current;
  t.after(() => current?.kill());
  const m = {
    // A click in the page, as the user's.
    async click() {
      const window = await findWindow(screen.display, 'Quorila');
      await xdotool(screen.display, 'mousemove', '--window', window, '600', '500');
      await xdotool(screen.display, 'click', '1');
    },
    command: (run, command) => service.command(run.page, command, () => m.click()),
    screen,
    service,
    dataFolder,
    permissionsFile: join(dataFolder, 'permissions.json'),
    // Starts the program (ending one that runs) and waits for the service's
    // page; `notifications`: with the stand-in notification service.
    async start({ notifications = true } = {}) {
      if (current) await current.kill();
      runs += 1;
      const socket = join(recorder.env.XDG_DATA_HOME, `helper-${runs}.sock`);
      const record = join(recorder.env.XDG_DATA_HOME, `notifications-${runs}.jsonl`);
      writeFileSync(record, '');
      const before = service.reports.length;
      current = launch(screen.display, {
        program: e2eSetup.program,
        env: { ...recorder.env, NO_AT_BRIDGE: '0' },
        wrapper: ['/usr/bin/python3', HELPER, socket, ...(notifications ? ['--notifications', record] : []), '--',
          ...e2eSetup.trust.wrapper],
      });
      const app = current;
      await waitFor(() => existsSync(socket), { what: 'the session helper' });
      const run = {
        app,
        helper: (command) => helperCall(socket, command),
        notifications: () => readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
        page: await m.nextPage(before),
      };
      return run;
    },
    // The next service page that reports ready after report number `after`.
    async nextPage(after = service.reports.length) {
      const ready = await waitFor(() => service.reports.slice(after).find((r) => r.ready),
        { what: 'the service page', timeout: 30000 });
      return ready.page;
    },
  };
  return m;
}

// The bar's question, once it shows.
function question(run, what = 'the question bar') {
  return waitFor(() => run.helper({ op: 'bar' }), { what, timeout: 20000 });
}

async function noQuestion(run) {
  assert.equal(await run.helper({ op: 'bar' }), null, 'no question was shown');
}

async function answer(run, button) {
  assert.ok(await run.helper({ op: 'press', name: button }), `pressed ${button}`);
  await waitFor(async () => (await run.helper({ op: 'bar' })) === null, { what: 'the bar to go' });
}

// Opens "Site permissions…" from the page's context menu and clears them.
async function clearFromContextMenu(m, run, expectedLines) {
  const window = await findWindow(m.screen.display, 'Quorila');
  await xdotool(m.screen.display, 'mousemove', '--window', window, '600', '500');
  await xdotool(m.screen.display, 'click', '3');
  await waitFor(() => run.helper({ op: 'press', name: 'Site permissions\u2026', role: 'menu item' }),
    { what: 'the context menu entry' });
  const dialog = await waitFor(() => run.helper({ op: 'dialog', title: 'Site permissions' }), { what: 'the dialog' });
  const text = dialog.texts.join('\n');
  assert.match(text, new RegExp(`${SERVICE_HOST}:${PORT}`));
  for (const line of expectedLines) assert.match(text, new RegExp(line), text);
  const before = m.service.reports.length;
  assert.ok(await run.helper({ op: 'press', name: 'Clear' }));
  // The page loads afresh.
  run.page = await m.nextPage(before);
}

const KINDS = [
  { kind: 'notifications', op: 'notifications', gesture: true, asks: 'show notifications', label: 'Notifications',
    names: ['notifications'], notification: true },
  { kind: 'location', op: 'location', asks: 'know your location', label: 'Location', names: ['geolocation'] },
  // The engine reads a kept block of camera or microphone as "prompt" to a
  // page that has not been refused itself yet (so that sites cannot tell).
  { kind: 'camera and microphone', op: 'media', asks: 'use your camera and microphone', label: 'Camera',
    names: ['camera', 'microphone'], deniedReads: 'prompt' },
  { kind: 'clipboard read', op: 'clipboard', gesture: true, asks: 'see the text and images you copied', label: 'Reading the clipboard',
    names: [] },
];

for (const k of KINDS) {
  test(`${k.kind}: asked, blocked and allowed, kept across restarts, cleared from the context menu`, async (t) => {
    const m = await machine(t);
    const expect = async (run, state) => {
      if (!k.names.length) return;
      const states = await m.command(run, { op: 'query', names: k.names });
      for (const name of k.names) assert.equal(states[name], state, `${name}: ${JSON.stringify(states)}`);
      if (k.notification) {
        assert.equal(states.notification, { granted: 'granted', denied: 'denied', prompt: 'default' }[state]);
      }
    };
    const request = async (run) => {
      if (k.op === 'clipboard') await run.helper({ op: 'clipboard', text: 'copied elsewhere' });
      const result = m.command(run, { op: k.op, gesture: k.gesture });
      return { result };
    };

    // First start: the page asks; the user blocks.
    let run = await m.start();
    await expect(run, 'prompt');
    let pending = await request(run);
    const bar = await question(run);
    assert.equal(bar.text, `${SERVICE_HOST}:${PORT} wants to ${k.asks}`);
    assert.equal(bar.name, bar.text, 'screen readers read the question');
    assert.deepEqual([...bar.buttons].sort(), ['Allow', 'Block', 'Close']);
    await answer(run, 'Block');
    assert.equal(await pending.result, 'denied');
    assert.ok(existsSync(m.permissionsFile));

    // Restart: refused at once, without a question. (The engine answers the
    // first query of a page from the host; later ones it may keep.)
    run = await m.start();
    await expect(run, k.deniedReads ?? 'denied');
    pending = await request(run);
    assert.equal(await pending.result, 'denied');
    await noQuestion(run);

    // Cleared from the context menu: the question is back; the user allows.
    await clearFromContextMenu(m, run, [`${k.label}: blocked`]);
    pending = await request(run);
    await question(run);
    await answer(run, 'Allow');
    assert.equal(await pending.result, 'granted');

    // Restart: allowed at once, without a question.
    run = await m.start();
    await expect(run, 'granted');
    pending = await request(run);
    assert.equal(await pending.result, 'granted');
    await noQuestion(run);
  });
}

test('closing the question refuses that request only; questions queue', async (t) => {
  const m = await machine(t);
  const run = await m.start();
  const location = m.command(run, { op: 'location' });
  await question(run);
  const media = m.command(run, { op: 'media' });
  assert.match((await question(run)).text, /know your location/);
  await answer(run, 'Close');
  assert.equal(await location, 'denied');
  // The next one shows once the first has gone.
  assert.match((await question(run, 'the second question')).text, /camera and microphone/);
  await answer(run, 'Allow');
  assert.equal(await media, 'granted');
  // The closed one was not kept: asked again.
  const again = m.command(run, { op: 'location' });
  assert.match((await question(run, 'the question again')).text, /know your location/);
  await answer(run, 'Block');
  assert.equal(await again, 'denied');
  const kept = JSON.parse(readFileSync(m.permissionsFile, 'utf8'));
  assert.deepEqual(kept.sites[SITE], { location: 'block', camera: 'allow', microphone: 'allow' });
});

test('a third-party frame and a page that is not the service get no question and are refused', async (t) => {
  const m = await machine(t);
  const run = await m.start();
  for (const kind of ['notifications', 'location', 'media']) {
    await m.command(run, { op: 'frame', kind });
    await waitFor(() => m.service.reports.find((r) => r.page === 'frame' && r.kind === kind && r.armed),
      { what: `the frame for ${kind}` });
    await m.click();
    const report = await waitFor(() => m.service.reports.find((r) => r.page === 'frame' && r.kind === kind && r.result),
      { what: `the frame's ${kind} result`, timeout: 30000 });
    assert.equal(report.result, 'denied', kind);
    await noQuestion(run);
    await m.command(run, { op: 'unframe' });
  }
  // Positive control: the service's own page in the same window is asked.
  const own = m.command(run, { op: 'notifications', gesture: true });
  await question(run);
  await answer(run, 'Block');
  assert.equal(await own, 'denied');

  // The window's top-level document is no longer the service's address.
  for (const kind of ['location', 'media']) {
    const fresh = await m.start();
    await m.command(fresh, { op: 'leave', kind });
    const report = await waitFor(() => m.service.reports.find((r) => r.page === 'blank' && r.kind === kind),
      { what: `the blank page's ${kind} result`, timeout: 30000 });
    assert.equal(report.result, 'denied', kind);
    await noQuestion(fresh);
  }
});

test('a damaged permissions file: the program starts, says so once, and asks again', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, '{"version": 1, "sites": {"' + SITE + '": {"notifications": "allow"');
  const run = await m.start();
  const pending = m.command(run, { op: 'notifications', gesture: true });
  await question(run);
  await answer(run, 'Allow');
  assert.equal(await pending, 'granted');
  const lines = run.app.stderr().split('\n').filter((l) => l.includes('permissions.json'));
  assert.equal(lines.length, 1, run.app.stderr());
  assert.match(lines[0], new RegExp(m.permissionsFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  // Rewritten at the decision.
  assert.deepEqual(JSON.parse(readFileSync(m.permissionsFile, 'utf8')).sites[SITE], { notifications: 'allow' });
});

test('notifications reach the desktop, a click brings the window back, close() withdraws', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  const before = m.service.reports.length;
  const run = await m.start();
  // Handed to the engine at start: granted at once.
  assert.equal(m.service.reports.slice(before).find((r) => r.ready).notification, 'granted');

  await m.command(run, { op: 'notify', title: 'Title', body: 'Body', tag: 'one' });
  const shown = await waitFor(() => run.notifications().find((c) => c.method === 'Notify' && c.summary === 'Title'),
    { what: 'the notification at the desktop' });
  assert.equal(shown.body, 'Body');
  assert.ok(shown.actions.includes('default'), JSON.stringify(shown));

  const window = await findWindow(m.screen.display, 'Quorila');
  const cover = String(await run.helper({ op: 'cover' }));
  await waitFor(async () => (await xdotool(m.screen.display, 'getwindowfocus')) === cover,
    { what: 'another window to have the focus' });
  await run.helper({ op: 'click-notification', id: shown.id });
  await waitFor(() => m.service.reports.find((r) => r.notification === 'one' && r.event === 'click'),
    { what: "the page's click handler" });
  await waitFor(async () => (await xdotool(m.screen.display, 'getwindowfocus')) === window,
    { what: 'the window to come to the front' });

  await m.command(run, { op: 'notify', title: 'Second', body: 'Gone soon', tag: 'two' });
  const second = await waitFor(() => run.notifications().find((c) => c.method === 'Notify' && c.summary === 'Second'),
    { what: 'the second notification' });
  await m.command(run, { op: 'close', tag: 'two' });
  await waitFor(() => run.notifications().find((c) => c.method === 'CloseNotification' && c.id === second.id),
    { what: 'the notification withdrawn' });
});

test('without a notification service nothing breaks and the page hears of it', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  const run = await m.start({ notifications: false });
  await m.command(run, { op: 'notify', title: 'Title', body: 'Body', tag: 'lost' });
  await waitFor(() => m.service.reports.find((r) => r.notification === 'lost' && r.event === 'error'),
    { what: "the page's error handler" });
  // Still running and answering.
  assert.equal(await m.command(run, { op: 'query', names: ['notifications'] })
    .then((s) => s.notifications), 'granted');
  assert.equal(run.app.child.exitCode, null);
});
