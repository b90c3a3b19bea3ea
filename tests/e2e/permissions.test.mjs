// Web permissions on Linux: the service's page asks, the user answers in the
// bar above the page, the answer is kept across restarts and can be cleared
// from the context menu; other pages are refused without a question; web
// notifications reach the desktop's notification service (a stand-in on the
// program's private session bus) and a click on one brings the window back.
//
// The user's side is driven as a keyboard user would: F6 takes the keyboard
// to the question (its Block button), Tab on to Allow, Return answers; the
// context menu is opened with a right click and its last entry chosen with
// Up and Return. The question is seen on the screen: the
// bar's colour at the window's top left corner (the page's viewport also gets
// shorter, but a page whose process the engine holds until the answer, as
// for the clipboard, cannot say so).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, launch, findWindow, searchWindows, xdotool, waitFor, sleep, helperCall } from './lib.mjs';
import https from 'node:https';
import { startService, makeRecorder, html, e2eSetup, SERVICE_HOST, OTHER_HOST, PORT, LOOPBACK } from './service.mjs';

const SITE = `https://${SERVICE_HOST}:${PORT}`;
const HELPER = new URL('./session-helper.py', import.meta.url).pathname;
const run = promisify(execFile);
// The question bar's background in GTK's default theme.
const BAR_COLOUR = '#F1E6D9';

// What the service's page can be told to do; each answers with a result.
const PAGE_SCRIPT = `
const page = Math.random().toString(36).slice(2);
function report(data) {
  return fetch('${SITE}/report', { method: 'POST', body: JSON.stringify({ page, ...data }) });
}
const denied = (e) => (e && e.name === 'NotAllowedError' ? 'denied' : 'error:' + (e && e.name));
const location_ = () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
  () => resolve('granted'),
  // Without a location service an allowed request fails otherwise.
  (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted'), { timeout: 20000 }));
const media = async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    const kinds = stream.getTracks().map((track) => track.kind).sort().join('+');
    stream.getTracks().forEach((track) => track.stop());
    return kinds === 'audio+video' ? 'granted' : 'tracks:' + kinds;
  } catch (e) { return denied(e); }
};
const notifications = [];
const actions = {
  notifications: () => Notification.requestPermission(),
  location: location_,
  media,
  async clipboard() {
    try { return (await navigator.clipboard.readText()) === 'copied elsewhere' ? 'granted' : 'wrong text'; }
    catch (e) { return denied(e); }
  },
  async query({ names }) {
    const states = {};
    for (const name of names) {
      try { states[name] = (await navigator.permissions.query({ name })).state; } catch (e) { states[name] = 'error:' + e.name; }
    }
    states.notification = Notification.permission;
    return states;
  },
  notify({ title, body, tag, repeat = 1 }) {
    const n = new Notification(title, { body: body.repeat(repeat), tag });
    notifications.push(n);
    for (const event of ['show', 'click', 'close', 'error']) {
      n.addEventListener(event, () => report({ notification: tag, event }));
    }
    return 'made';
  },
  close({ tag }) { notifications.find((n) => n.tag === tag).close(); return 'closed'; },
  frame({ kind }) {
    const frame = document.createElement('iframe');
    // It covers the page, so that the next click is the frame's.
    frame.style = 'position:fixed;inset:0;width:100%;height:100%;border:0';
    frame.src = 'https://${OTHER_HOST}:${PORT}/frame?kind=' + kind;
    document.body.append(frame);
    return 'added';
  },
  unframe() { document.querySelectorAll('iframe').forEach((f) => f.remove()); return 'removed'; },
  popup() { window.open('/popup'); return 'opened'; },
  go({ url }) { return { result: 'leaving', after: () => { location.href = url; } }; },
  leave({ kinds }) {
    // The window's top-level document becomes a blob: address (of the
    // service's origin, but not the service's address): it may not ask.
    const source = '<!DOCTYPE html><title>Elsewhere</title><script>(' + elsewhere.toString() + ')(' +
      JSON.stringify(kinds) + ', ' + JSON.stringify('${SITE}') + ')<\\/script>';
    const url = URL.createObjectURL(new Blob([source], { type: 'text/html' }));
    return { result: 'leaving', after: () => { location.href = url; } };
  },
};
// Runs in that document, with nothing of this script but itself.
function elsewhere(kinds, site) {
  const run = {
    location: () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted'), { timeout: 20000 })),
    media: () => navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'granted',
      (e) => (e.name === 'NotAllowedError' ? 'denied' : 'error:' + e.name)),
  };
  for (const kind of kinds) {
    run[kind]().then((result) =>
      fetch(site + '/report', { method: 'POST', body: JSON.stringify({ page: 'elsewhere', kind, result, secure: isSecureContext, href: location.href }) }));
  }
}
// Commands that need a user gesture (the engine refuses some requests
// without one) run in the next click in the page.
function clicked() {
  return new Promise((resolve) => document.addEventListener('click', resolve, { once: true, capture: true }));
}
// The new height once the page has been drawn at it.
addEventListener('resize', () => requestAnimationFrame(() => requestAnimationFrame(() => report({ height: innerHeight }))));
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
    // Some actions go on once their result has been reported (the page may
    // go away then).
    const after = result && result.after;
    if (after) result = result.result;
    await report({ id: command.id, result });
    if (after) after();
  }
}
// Every key the page gets.
document.addEventListener('keydown', (e) => {
  if (!['Control', 'Shift', 'Alt'].includes(e.key)) report({ key: e.key, alt: e.altKey });
});
report({ ready: true, height: innerHeight, notification: Notification.permission });
poll();
`;

const FRAME_SCRIPT = (kind) => `<body style="margin:0;height:100vh"><script>
const run = {
  notifications: () => Notification.requestPermission(),
  location: () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted'), { timeout: 20000 })),
  media: () => navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'granted',
    (e) => e.name === 'NotAllowedError' ? 'denied' : 'error:' + e.name),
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
  // Sends a command to the page `page`; resolves to its result.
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
      { what: `the result of ${command.op}`, timeout: 60000 });
    return report.result;
  };
  return service;
}

// One user's machine: a display, the service, and a home that survives
// restarts of the program.
async function machine(t) {
  const screen = await startDisplay();
  t.after(screen.stop);
  const service = await startPermissionService();
  t.after(service.stop);
  const recorder = makeRecorder();
  // The question bar shows at once rather than sliding in.
  mkdirSync(join(recorder.env.XDG_CONFIG_HOME, 'gtk-3.0'));
  writeFileSync(join(recorder.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  const dataFolder = join(recorder.env.XDG_DATA_HOME, 'com.brisen.quorila');
  const display = screen.display;
  let runs = 0;
  let current;
  // Programs started alongside the current one.
  const alongside = [];
  t.after(() => Promise.all([current?.kill(), ...alongside.map((app) => app.kill())]));
  // Throws while the server is tearing an ended program's windows down: its
  // window then still shows (and the next program's window may get the same
  // id), so it is never taken for "none".
  const windows = () => searchWindows(display, '--onlyvisible', '--name', '^Quorila$');
  const m = {
    screen,
    service,
    dataFolder,
    permissionsFile: join(dataFolder, 'permissions.json'),
    window: () => findWindow(display, 'Quorila', { timeout: 30000 }),
    // Gives `window` the keyboard and types `keys` (xdotool key names).
    async keys(window, ...keys) {
      await waitFor(async () => {
        await xdotool(display, 'windowfocus', window);
        return (await xdotool(display, 'getwindowfocus')) === window;
      }, { what: 'the keyboard focus' });
      await xdotool(display, 'key', '--clearmodifiers', ...keys);
    },
    // A click in the page, as the user's.
    async click(button = '1') {
      const window = await m.window();
      await xdotool(display, 'mousemove', '--window', window, '600', '500');
      await xdotool(display, 'click', button);
    },
    command: (r, command) => service.command(r.page, command, () => m.click()),
    // Starts the program (ending one that runs, unless `beside` it) and
    // waits for the service's page; `notifications`: with the stand-in
    // notification service; `capabilities`: what the stand-in announces and
    // after how many ms, [list, delay]. The run's window is `r.window`.
    async start({ notifications = true, capabilities, beside = false } = {}) {
      if (current && !beside) await current.kill();
      if (!beside) {
        await Promise.all(alongside.splice(0).map((app) => app.kill()));
        // Gone from the screen (a new program may be given the same ids).
        await waitFor(async () => (await windows()).length === 0, { what: 'the windows of the programs ended' });
      }
      const shown = await waitFor(windows, { what: 'the windows shown' });
      runs += 1;
      const socket = join(recorder.env.XDG_DATA_HOME, `helper-${runs}.sock`);
      const record = join(recorder.env.XDG_DATA_HOME, `notifications-${runs}.jsonl`);
      writeFileSync(record, '');
      const before = service.reports.length;
      const app = launch(display, {
        program: e2eSetup.program,
        env: recorder.env,
        wrapper: ['/usr/bin/python3', HELPER, socket, ...(notifications ? ['--notifications', record] : []),
          ...(capabilities ? ['--capabilities', capabilities[0].join(','), String(capabilities[1] ?? 0)] : []), '--',
          ...e2eSetup.trust.wrapper],
      });
      if (beside) alongside.push(app);
      else current = app;
      await waitFor(() => existsSync(socket), { what: 'the session helper', timeout: 30000 });
      const r = {
        app,
        helper: (command) => helperCall(socket, command),
        notifications: () => readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
      };
      await m.loaded(r, before);
      r.window = await waitFor(async () => (await windows()).find((w) => !shown.includes(w)),
        { what: "the new program's window" });
      return r;
    },
    // Waits for the next service page in `r`'s window to be ready after
    // report number `after`.
    async loaded(r, after) {
      const ready = await waitFor(() => service.reports.slice(after).find((x) => x.ready),
        { what: 'the service page', timeout: 60000 });
      r.page = ready.page;
      r.height = ready.height;
      r.ready = ready;
      return r;
    },
    // Whether the question bar shows at the top of the window (`r`'s).
    async bar(r) {
      const { stdout } = await run('import', ['-window', r?.window ?? await m.window(), '-crop', '1x1+4+4', '-depth', '8', 'txt:-'],
        { env: { ...process.env, DISPLAY: display } });
      return stdout.includes(BAR_COLOUR);
    },
    // Asks `r`'s page for `op` and waits for the question bar. Resolves to
    // the pending result.
    async ask(r, command) {
      const mark = service.reports.length;
      // In front of another program's window.
      if (r.window) await xdotool(display, 'windowraise', r.window);
      const result = m.command(r, command);
      await Promise.race([
        waitFor(() => m.bar(r), { what: `the question for ${command.op}`, timeout: 30000 }),
        result.then((value) => { throw new Error(`${command.op} answered without a question: ${value}`); }),
      ]);
      return { result, mark, seen: Date.now() };
    },
    // Answers the showing question ('a': Allow, 'b': Block) from the
    // keyboard, once answers are taken (half a second after the question
    // appeared), and waits for the bar to go.
    async answer(r, pending, key) {
      await sleep(Math.max(0, pending.seen + 600 - Date.now()));
      await m.keys(r.window ?? await m.window(), 'F6', ...(key === 'a' ? ['Tab'] : []), 'Return');
      await waitFor(async () => !(await m.bar(r)), { what: 'the question bar to go' });
    },
    // Runs `command` in `r`'s page; it must be answered without a question.
    async unasked(r, command) {
      const mark = service.reports.length;
      const result = await m.command(r, command);
      assert.equal(service.reports.slice(mark).find((x) => x.page === r.page && x.height < r.height), undefined,
        `no question for ${command.op}`);
      return result;
    },
    // Opens "Site permissions…" from the page's context menu and clears the
    // site's decisions there; the page loads afresh.
    async clearFromContextMenu(r) {
      const display = screen.display;
      const menus = () => searchWindows(display, '--onlyvisible', '--class', 'com.brisen.quorila');
      const before = await waitFor(menus, { what: 'the windows shown' });
      await m.click('3');
      // The menu is a window of its own; its last entry is the program's.
      await waitFor(async () => (await menus()).length > before.length, { what: 'the context menu' });
      await xdotool(display, 'key', 'Up', 'Return');
      const dialog = await findWindow(display, 'Site permissions', { timeout: 30000 });
      const mark = service.reports.length;
      await m.keys(dialog, 'alt+l');
      await m.loaded(r, mark);
    },
    async screenshot(window, name) {
      const dir = process.env.QUORILA_E2E_ARTIFACTS ?? mkdtempSync(join(tmpdir(), 'quorila-e2e-shots-'));
      mkdirSync(dir, { recursive: true });
      await run('import', ['-window', window, join(dir, `${name}.png`)], { env: { ...process.env, DISPLAY: display } });
    },
  };
  return m;
}

const KINDS = [
  { kind: 'notifications', op: 'notifications', gesture: true, names: ['notifications'], notification: true },
  { kind: 'location', op: 'location', names: ['geolocation'] },
  { kind: 'camera and microphone', op: 'media', names: ['camera', 'microphone'] },
  // The engine's Permissions API has no name for it.
  { kind: 'clipboard read', op: 'clipboard', gesture: true, names: [] },
];

for (const k of KINDS) {
  test(`${k.kind}: asked, blocked, kept across a restart, cleared from the context menu, allowed, kept`, async (t) => {
    const m = await machine(t);
    const request = { op: k.op, gesture: k.gesture };
    // What the page reads now: permissions.query and Notification.permission.
    const expect = async (r, state) => {
      const states = await m.command(r, { op: 'query', names: k.names });
      for (const name of k.names) assert.equal(states[name], state, `${name}: ${JSON.stringify(states)}`);
      if (k.notification) {
        assert.equal(states.notification, { granted: 'granted', denied: 'denied', prompt: 'default' }[state],
          'Notification.permission');
      }
    };
    const start = async () => {
      const r = await m.start();
      if (k.op === 'clipboard') await r.helper({ op: 'clipboard', text: 'copied elsewhere' });
      return r;
    };

    // First start: the page asks; the user blocks.
    let r = await start();
    await expect(r, 'prompt');
    if (k.notification) assert.equal(r.ready.notification, 'default', 'Notification.permission at load');
    let pending = await m.ask(r, request);
    if (k.notification) {
      // Once the page has been drawn below the bar.
      await waitFor(() => m.service.reports.slice(pending.mark).find((x) => x.page === r.page && x.height < r.height),
        { what: 'the page drawn below the question' });
      // For people to look at (docs/permission-question.png is one).
      await m.screenshot(await m.window(), 'permission-question');
    }
    await m.answer(r, pending, 'b');
    assert.equal(await pending.result, 'denied');
    assert.ok(existsSync(m.permissionsFile));

    // Restart: refused at once, without a question. The engine shows a
    // blocked site "prompt" (and "default") until the site asks, so that a
    // site cannot tell it was blocked before asking; then "denied".
    r = await start();
    assert.equal(await m.unasked(r, request), 'denied');
    await expect(r, 'denied');

    // Cleared from the context menu: the question is back; the user allows.
    await m.clearFromContextMenu(r);
    await expect(r, 'prompt');
    pending = await m.ask(r, request);
    await m.answer(r, pending, 'a');
    assert.equal(await pending.result, 'granted');

    // Restart: allowed at once, without a question; the page reads it
    // before asking.
    r = await start();
    if (k.notification) assert.equal(r.ready.notification, 'granted', 'Notification.permission at load');
    await expect(r, 'granted');
    assert.equal(await m.unasked(r, request), 'granted');
  });
}

// Keys meant for the page never answer: with the question up, Alt+A and
// Alt+B reach the page and nothing is granted or kept; the keyboard reaches
// the bar only by F6, and the page gets the keyboard back after the answer.
test('with a question up, Alt+A and Alt+B reach the page and answer nothing', async (t) => {
  const m = await machine(t);
  const r = await m.start();
  const pending = await m.ask(r, { op: 'location' });
  let settled = null;
  pending.result.then((value) => (settled = value));
  for (const key of ['a', 'b']) {
    const mark = m.service.reports.length;
    await m.keys(await m.window(), `alt+${key}`);
    const seen = await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === r.page && x.key === key),
      { what: `the page's Alt+${key.toUpperCase()}` });
    assert.equal(seen.alt, true);
  }
  // Long enough for an answer to have reached the page and the file.
  await sleep(1000);
  assert.equal(await m.bar(), true, 'the question still shows');
  assert.equal(settled, null, 'the request is not answered');
  assert.equal(existsSync(m.permissionsFile), false, 'nothing kept');

  // The user's answer, through the bar.
  await m.answer(r, pending, 'a');
  assert.equal(await pending.result, 'granted');
  assert.deepEqual(JSON.parse(readFileSync(m.permissionsFile, 'utf8')).sites[SITE], { location: 'allow' });
  const mark = m.service.reports.length;
  await m.keys(await m.window(), 'k');
  await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === r.page && x.key === 'k'),
    { what: 'the page to have the keyboard again' });
});

// Tab or Shift+Tab out of a page with nothing to focus (or past its last
// field) passes the bar by: the Space or Return typed next is the page's.
test('with a question up, Tab and Shift+Tab out of the page then Space or Return answer nothing', async (t) => {
  const m = await machine(t);
  const r = await m.start();
  const pending = await m.ask(r, { op: 'location' });
  let settled = null;
  pending.result.then((value) => (settled = value));
  await sleep(Math.max(0, pending.seen + 600 - Date.now()));
  for (const keys of [['Tab', 'space'], ['shift+Tab', 'space'], ['Tab', 'Return'], ['shift+Tab', 'Return']]) {
    await m.click();
    const mark = m.service.reports.length;
    await m.keys(await m.window(), ...keys);
    const key = keys[1] === 'space' ? ' ' : 'Enter';
    await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === r.page && x.key === key),
      { what: `the page's ${keys.join(' ')}` });
  }
  await sleep(1000);
  assert.equal(settled, null, 'the request is not answered');
  assert.equal(await m.bar(), true, 'the question still shows');
  assert.equal(existsSync(m.permissionsFile), false, 'nothing kept');
  await m.answer(r, pending, 'b');
  assert.equal(await pending.result, 'denied');
});

test('a third-party frame and a page that is not the service get no question and are refused', async (t) => {
  const m = await machine(t);
  const r = await m.start();
  for (const kind of ['notifications', 'location', 'media']) {
    const mark = m.service.reports.length;
    await m.command(r, { op: 'frame', kind });
    await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === 'frame' && x.kind === kind && x.armed),
      { what: `the frame for ${kind}` });
    await m.click();
    const report = await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === 'frame' && x.result),
      { what: `the frame's ${kind} result`, timeout: 60000 });
    assert.equal(report.result, 'denied', kind);
    assert.equal(m.service.reports.slice(mark).find((x) => x.page === r.page && x.height < r.height), undefined,
      `no question for the frame's ${kind}`);
    await m.command(r, { op: 'unframe' });
  }
  // Positive control: the service's own page in the same window is asked.
  const own = await m.ask(r, { op: 'location' });
  await m.answer(r, own, 'b');
  assert.equal(await own.result, 'denied');

  // The window's top-level document is no longer the service's address
  // (as when the connecting page shows). A question would hold the requests
  // back; they are refused at once.
  const mark = m.service.reports.length;
  await m.command(r, { op: 'leave', kinds: ['location'] });
  const report = await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === 'elsewhere'),
    { what: "the other page's location result", timeout: 60000 });
  assert.match(report.href, /^blob:/);
  // A secure document of the service's origin: only the program's rule
  // refuses it (the engine would ask, as for the service's page above).
  assert.equal(report.secure, true);
  assert.equal(report.result, 'denied');
});

// Clearing a notification decision starts the page afresh in a new page
// process; a popup the page opened by script shares the old one, and loads
// again too rather than staying blank.
test('clearing a notification decision brings a script popup back', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  m.service.routes[`${SERVICE_HOST} /popup`] = (req, res) => html(res, `<!DOCTYPE html><title>Popup</title><script>
    fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'popup', load: Math.random() }) });</script>`);
  const r = await m.start();
  const loads = () => m.service.reports.filter((x) => x.page === 'popup');
  assert.equal(await m.command(r, { op: 'popup' }), 'opened');
  await waitFor(() => loads().length === 1, { what: 'the popup' });
  // Out of the way of the clicks in the main window.
  const popup = await findWindow(m.screen.display, 'Popup');
  await xdotool(m.screen.display, 'windowmove', '--sync', popup, '1250', '0');
  await m.clearFromContextMenu(r);
  await waitFor(() => loads().length === 2, { what: 'the popup loaded again' });
  assert.notEqual(loads()[1].load, loads()[0].load);
});

test("another server on the service's host (another port) is refused without a question", async (t) => {
  const m = await machine(t);
  // A secure page of the service's host on a port of its own: the engine
  // would ask; only the program's rule refuses it.
  const port = PORT + 1;
  const other = https.createServer({ key: e2eSetup.trust.key, cert: e2eSetup.trust.cert }, (req, res) =>
    html(res, `<!DOCTYPE html><title>Other port</title><script>
const send = (kind, result) => fetch('${SITE}/report', { method: 'POST',
  body: JSON.stringify({ page: 'elsewhere', kind, result, secure: isSecureContext, href: location.href }) });
navigator.geolocation.getCurrentPosition(() => send('location', 'granted'),
  (e) => send('location', e.code === e.PERMISSION_DENIED ? 'denied' : 'error:' + e.code), { timeout: 20000 });
navigator.mediaDevices.getUserMedia({ video: true }).then(() => send('media', 'granted'),
  (e) => send('media', e.name === 'NotAllowedError' ? 'denied' : 'error:' + e.name));
</script>`));
  await new Promise((resolve, reject) => other.once('error', reject).listen(port, LOOPBACK, resolve));
  t.after(() => new Promise((resolve) => { other.closeAllConnections(); other.close(resolve); }));
  const r = await m.start();
  const mark = m.service.reports.length;
  await m.command(r, { op: 'go', url: `https://${SERVICE_HOST}:${port}/` });
  for (const kind of ['location', 'media']) {
    const report = await waitFor(() => m.service.reports.slice(mark).find((x) => x.page === 'elsewhere' && x.kind === kind),
      { what: `the other port's ${kind} result`, timeout: 60000 });
    assert.equal(report.href, `https://${SERVICE_HOST}:${port}/`);
    assert.equal(report.secure, true);
    assert.equal(report.result, 'denied', kind);
  }
  assert.equal(await m.bar(r), false, 'no question bar');
  assert.equal(existsSync(m.permissionsFile), false, 'nothing kept');
});

test('a damaged permissions file: the program starts, says so once, keeps what it can read, asks again for the rest', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  // Cut off in the middle of the second decision.
  const damaged = '{"version": 1, "sites": {"' + SITE + '": {"location": "block", "notifications": "al';
  writeFileSync(m.permissionsFile, damaged);
  const r = await m.start();
  assert.equal(r.ready.notification, 'default');
  const pending = await m.ask(r, { op: 'notifications', gesture: true });
  await m.answer(r, pending, 'a');
  assert.equal(await pending.result, 'granted');
  // The decision before the cut is kept.
  assert.equal(await m.unasked(r, { op: 'location' }), 'denied');
  const lines = r.app.stderr().split('\n').filter((l) => l.includes('permissions.json'));
  assert.equal(lines.length, 1, r.app.stderr());
  assert.ok(lines[0].includes(m.permissionsFile), lines[0]);
  // Rewritten at the decision; the damaged file moved aside first.
  assert.deepEqual(JSON.parse(readFileSync(m.permissionsFile, 'utf8')).sites[SITE],
    { location: 'block', notifications: 'allow' });
  assert.equal(readFileSync(`${m.permissionsFile}.damaged`, 'utf8'), damaged);
});

test('two programs on one profile keep both decisions across a restart', async (t) => {
  const m = await machine(t);
  // Both running, both have read the (missing) file.
  const first = await m.start();
  const second = await m.start({ beside: true });
  assert.notEqual(first.window, second.window);

  // The first blocks the location.
  let pending = await m.ask(first, { op: 'location' });
  await m.answer(first, pending, 'b');
  assert.equal(await pending.result, 'denied');
  // The second sees it before it decides: refused without a question.
  assert.equal(await m.unasked(second, { op: 'location' }), 'denied');
  // The second allows camera and microphone; the first sees that too.
  pending = await m.ask(second, { op: 'media' });
  await m.answer(second, pending, 'a');
  assert.equal(await pending.result, 'granted');
  assert.equal(await m.unasked(first, { op: 'media' }), 'granted');

  // Both ended; started again, the program has both decisions.
  const r = await m.start();
  assert.equal(await m.unasked(r, { op: 'location' }), 'denied');
  assert.equal(await m.unasked(r, { op: 'media' }), 'granted');
  assert.deepEqual(JSON.parse(readFileSync(m.permissionsFile, 'utf8')).sites[SITE],
    { location: 'block', camera: 'allow', microphone: 'allow' });
});

test('notifications reach the desktop, a click brings the window back and runs onclick, close() withdraws', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  const r = await m.start();
  // Handed to the engine at start: granted at once.
  assert.equal(r.ready.notification, 'granted');

  await m.command(r, { op: 'notify', title: 'Title', body: 'Body', tag: 'one' });
  const shown = await waitFor(() => r.notifications().find((c) => c.method === 'Notify' && c.summary === 'Title'),
    { what: 'the notification at the desktop' }).catch((e) => {
    throw new Error(`${e.message}\nrecorded: ${JSON.stringify(r.notifications())}\nreports: ${JSON.stringify(m.service.reports)}\n${r.app.stderr()}`);
  });
  assert.equal(shown.body, 'Body');
  assert.ok(shown.actions.includes('default'), JSON.stringify(shown));

  const window = await m.window();
  const cover = String(await r.helper({ op: 'cover' }));
  await waitFor(async () => (await xdotool(m.screen.display, 'getwindowfocus')) === cover,
    { what: 'another window to have the focus' });
  await r.helper({ op: 'click-notification', id: shown.id });
  await waitFor(() => m.service.reports.find((x) => x.notification === 'one' && x.event === 'click'),
    { what: "the page's click handler" });
  await waitFor(async () => (await xdotool(m.screen.display, 'getwindowfocus')) === window,
    { what: 'the window to come to the front' });

  await m.command(r, { op: 'notify', title: 'Second', body: 'Gone soon', tag: 'two' });
  const second = await waitFor(() => r.notifications().find((c) => c.method === 'Notify' && c.summary === 'Second'),
    { what: 'the second notification' });
  await m.command(r, { op: 'close', tag: 'two' });
  await waitFor(() => r.notifications().find((c) => c.method === 'CloseNotification' && c.id === second.id),
    { what: 'the notification withdrawn' });
});

// The body reaches the desktop as the page wrote it: escaped for a service
// that reads markup in it (so that neither an address in angle brackets nor
// a link of the page's own making become markup), as it is for one that
// does not. The service's capabilities are asked once, without waiting on
// them: the notifications that come first are held until they are known.
// When they cannot be read the body is escaped, so that it is never markup.
test('a notification body reaches the desktop as written, whether or not the service reads markup', async (t) => {
  const body = 'Re: Q&A from <tom@example.org> <a href="file:///etc/passwd">open</a>';
  const escaped = 'Re: Q&amp;A from &lt;tom@example.org&gt; &lt;a href="file:///etc/passwd"&gt;open&lt;/a&gt;';
  const cases = [
    { name: 'a service that reads markup', capabilities: ['actions', 'body', 'body-markup'], expected: escaped },
    { name: 'one that does not', capabilities: ['actions', 'body'], expected: body },
    { name: 'one that is slow to say what it reads', capabilities: ['actions', 'body', 'body-markup'], delay: 1500,
      expected: escaped },
    // Unknown: never taken for the page's markup.
    { name: 'one that cannot say what it reads', capabilities: ['-'], expected: escaped },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const m = await machine(t);
      mkdirSync(m.dataFolder, { recursive: true });
      writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
      const r = await m.start({ capabilities: [c.capabilities, c.delay] });
      await m.command(r, { op: 'notify', title: 'First', body, tag: 'one' });
      await m.command(r, { op: 'notify', title: 'Second', body, tag: 'two' });
      const shown = await waitFor(() => {
        const calls = r.notifications().filter((x) => x.method === 'Notify');
        return calls.length === 2 && calls;
      }, { what: 'both notifications at the desktop' }).catch((e) => {
        throw new Error(`${e.message}\nrecorded: ${JSON.stringify(r.notifications())}\n${r.app.stderr()}`);
      });
      assert.deepEqual(shown.map((x) => [x.summary, x.body]), [['First', c.expected], ['Second', c.expected]]);
      assert.equal(r.notifications().filter((x) => x.method === 'GetCapabilities').length, 1, 'asked once');
    });
  }
});

test("a notification block made by another program holds in a page that was granted before", async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  // Written as another program on the profile writes it: a new file renamed
  // over the old one.
  const decide = (notifications) => {
    writeFileSync(`${m.permissionsFile}.other`, JSON.stringify({ version: 1, sites: { [SITE]: { notifications } } }));
    renameSync(`${m.permissionsFile}.other`, m.permissionsFile);
  };
  decide('allow');
  const r = await m.start();
  assert.equal(r.ready.notification, 'granted');
  const shown = (title) => waitFor(() => r.notifications().find((c) => c.method === 'Notify' && c.summary === title),
    { what: `the notification ${title}` });
  await m.command(r, { op: 'notify', title: 'Before', body: 'Allowed', tag: 'before' });
  await shown('Before');

  decide('block');
  await m.command(r, { op: 'notify', title: 'Blocked', body: 'Not shown', tag: 'blocked' });
  // Allowed again: the next one shows, and the one between did not.
  decide('allow');
  await m.command(r, { op: 'notify', title: 'After', body: 'Allowed again', tag: 'after' });
  await shown('After');
  assert.equal(r.notifications().find((c) => c.method === 'Notify' && c.summary === 'Blocked'), undefined,
    JSON.stringify(r.notifications()));
});

// What the service reads is its own: another service that takes its place
// (a restart, another desktop's) is asked again.
test('a notification service that is replaced is asked again what it reads', async (t) => {
  const body = 'Re: Q&A from <tom@example.org>';
  const escaped = 'Re: Q&amp;A from &lt;tom@example.org&gt;';
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  const r = await m.start({ capabilities: [['actions', 'body', 'body-markup']] });
  const shown = (n) => waitFor(() => {
    const calls = r.notifications().filter((x) => x.method === 'Notify');
    return calls.length === n && calls[n - 1];
  }, { what: `notification ${n} at the desktop` });
  await m.command(r, { op: 'notify', title: 'First', body, tag: 'one' });
  assert.equal((await shown(1)).body, escaped);
  assert.equal(await r.helper({ op: 'restart-notifications', options: ['actions,body'] }), true);
  await sleep(500); // the bus says the name has a new owner
  await m.command(r, { op: 'notify', title: 'Second', body, tag: 'two' });
  assert.equal((await shown(2)).body, body);
});

// A page's body of any length never costs the program its bus (whose
// daemon drops a connection that sends a message over its limit, and the
// program with it): it reaches the desktop cut, escaped after the cut.
test('a huge notification body is no harm', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  const r = await m.start({ capabilities: [['actions', 'body', 'body-markup']] });
  await m.command(r, { op: 'notify', title: 'Huge', body: '<', repeat: 40_000_000, tag: 'huge' }).catch((e) => {
    throw new Error(`${e.message}; exit ${r.app.child.exitCode} ${r.app.stderr().slice(-2000)}`);
  });
  await sleep(3000);
  await m.command(r, { op: 'notify', title: 'After', body: 'fine', tag: 'after' }).catch((e) => {
    throw new Error(`${e.message}; exit ${r.app.child.exitCode} ${r.app.stderr().slice(-2000)}`);
  });
  await waitFor(() => r.notifications().some((x) => x.method === 'Notify' && x.summary === 'After'),
    { what: 'the next notification at the desktop' }).catch((e) => {
    throw new Error(`${e.message}; exit ${r.app.child.exitCode} ${r.app.stderr().slice(-2000)}`);
  });
  assert.equal(r.app.child.exitCode, null);
  const huge = r.notifications().find((x) => x.method === 'Notify' && x.summary === 'Huge');
  assert.equal(huge?.body, '&lt;'.repeat(16 * 1024));
});

test('without a notification service nothing breaks and the page hears of it', async (t) => {
  const m = await machine(t);
  mkdirSync(m.dataFolder, { recursive: true });
  writeFileSync(m.permissionsFile, JSON.stringify({ version: 1, sites: { [SITE]: { notifications: 'allow' } } }));
  const r = await m.start({ notifications: false });
  await m.command(r, { op: 'notify', title: 'Title', body: 'Body', tag: 'lost' });
  await waitFor(() => m.service.reports.find((x) => x.notification === 'lost' && x.event === 'error'),
    { what: "the page's error handler" });
  // Still running and answering.
  assert.equal((await m.command(r, { op: 'query', names: ['notifications'] })).notifications, 'granted');
  assert.equal(r.app.child.exitCode, null);
});
