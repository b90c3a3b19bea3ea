// The launcher icon and the taskbar: the program's own LauncherEntry
// signals on a private session bus (read with dbus-monitor), the window's
// urgency hint (read with xprop), and the keyboard focus that comes back to
// the page when the window is activated again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, startWindowManager, launch, findWindow, geometry, xdotool, waitFor, sleep, helperCall } from './lib.mjs';
import { startService, makeRecorder, html, reportingPage, answers, e2eSetup, SERVICE_HOST, PORT } from './service.mjs';

const run = promisify(execFile);
const HELPER = new URL('./session-helper.py', import.meta.url).pathname;
const ENTRY = 'application://com.brisen.quorila.desktop';
const FILE_SIZE = 5 * 1024 * 1024;

// The LauncherEntry Update signals in dbus-monitor's text, in order:
// { app, props: { name: value } }.
function parseUpdates(text) {
  const updates = [];
  for (const block of text.split(/^signal /m).slice(1)) {
    if (!/interface=com\.canonical\.Unity\.LauncherEntry; member=Update/.test(block)) continue;
    const app = /^\s+string "([^"]*)"/m.exec(block)?.[1];
    const props = {};
    const entry = /dict entry\(\s+string "([^"]+)"\s+variant\s+(\w+) ([^\n]+)\s+\)/g;
    for (let m; (m = entry.exec(block));) {
      const [, name, type, value] = m;
      props[name] = type === 'boolean' ? value.trim() === 'true' : Number(value);
    }
    updates.push({ app, props });
  }
  return updates;
}

// The program in a desktop session of its own (session-helper.py) whose
// bus is watched by dbus-monitor from before the program starts.
async function start(t, routes, { windowManager = false, notifications = false, allowNotifications = false, gtkSettings = false } = {}) {
  const screen = await startDisplay();
  t.after(screen.stop);
  if (windowManager) await startWindowManager(t, screen.display);
  const service = await startService(e2eSetup.trust, routes);
  t.after(service.stop);
  const recorder = makeRecorder();
  if (gtkSettings) {
    // The question bar shows at once rather than sliding in.
    mkdirSync(join(recorder.env.XDG_CONFIG_HOME, 'gtk-3.0'));
    writeFileSync(join(recorder.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  }
  if (allowNotifications) {
    // A kept allow: the service's page may notify without a question.
    const data = join(recorder.env.XDG_DATA_HOME, 'com.brisen.quorila');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'permissions.json'),
      JSON.stringify({ version: 1, sites: { [`https://${SERVICE_HOST}:${PORT}`]: { notifications: 'allow' } } }));
  }
  const dir = mkdtempSync(join(tmpdir(), 'quorila-e2e-taskbar-'));
  const monitor = join(dir, 'monitor.txt');
  const socket = join(dir, 'helper.sock');
  const record = join(dir, 'notifications.jsonl');
  // The program starts once the monitor is on the bus (its own NameLost is
  // the last thing it prints before it watches).
  const watch = ['sh', '-c',
    `dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" > '${monitor}' 2>&1 &
     while ! grep -q NameLost '${monitor}' 2>/dev/null; do sleep 0.05; done; exec "$@"`, 'sh'];
  const app = launch(screen.display, {
    program: e2eSetup.program,
    env: recorder.env,
    wrapper: ['/usr/bin/python3', HELPER, socket, ...(notifications ? ['--notifications', record] : []), '--',
      ...watch, ...e2eSetup.trust.wrapper],
  });
  t.after(app.kill);
  const report = (page, what = page) =>
    waitFor(() => service.reports.find((r) => r.page === page), { what: `a report from ${what}`, timeout: 30000 });
  const updates = () => (existsSync(monitor) ? parseUpdates(readFileSync(monitor, 'utf8')) : []);
  const window = () => findWindow(screen.display, 'Quorila', { timeout: 30000 });
  return {
    screen, service, app, report, updates, window, home: app.home,
    helper: (command) => helperCall(socket, command),
    notifications: () => (existsSync(record) ? readFileSync(record, 'utf8') : '').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
  };
}

test('the unread count of the service\'s own pages goes on the launcher icon and goes again', async (t) => {
  const { report, service, updates, window, screen } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Inbox', '', answers(`
        three: () => { document.title = '(3) Inbox'; report({ page: 'titled', title: document.title }); },
        none: () => { document.title = 'Inbox'; report({ page: 'untitled', title: document.title }); },
        leave: () => {
          // A document of another address (no host: not the service's page)
          // whose title has a count.
          const source = '<!DOCTYPE html><title>(5) Elsewhere</title><p>elsewhere<script>' +
            'setTimeout(() => { document.title = "(6) Elsewhere"; fetch("https://${SERVICE_HOST}:48443/report",' +
            '{ method: "POST", body: JSON.stringify({ page: "elsewhere", title: document.title }) }); }, 300)<\\/script>';
          location.href = URL.createObjectURL(new Blob([source], { type: 'text/html' }));
        },`))),
  });
  await report('Inbox');
  assert.deepEqual(updates(), [], 'nothing is sent before there is a count');

  service.ask('three');
  const shown = await waitFor(() => updates().find((u) => u.props['count-visible'] === true),
    { what: 'the count on the launcher', timeout: 30000 });
  assert.equal(shown.app, ENTRY);
  assert.equal(shown.props.count, 3);
  // The window's title stays the program's.
  assert.ok(await window());

  service.ask('none');
  await waitFor(() => updates().find((u) => u.props['count-visible'] === false),
    { what: 'the count gone', timeout: 30000 });

  service.ask('three');
  await waitFor(() => updates().filter((u) => u.props['count-visible'] === true).length === 2,
    { what: 'the count again', timeout: 30000 });
  const before = updates().length;
  service.ask('leave');
  await waitFor(() => service.reports.find((r) => r.page === 'elsewhere'), { what: 'the other page', timeout: 30000 });
  await sleep(500); // the signal would go out at once with the title; none may come
  const after = updates().slice(before);
  assert.deepEqual(after.map((u) => u.props), [{ 'count-visible': false }],
    'leaving the service takes the count away; the other page sets none');
  assert.ok(await findWindow(screen.display, 'Quorila'));
});

test('a notification in the background sets the urgency hint until the window is activated; keys then reach the page\'s field', async (t) => {
  const { report, service, updates, window, helper, screen, notifications } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Inbox', '<input id="field">', answers(`
        notify: () => { new Notification('New message'); },
        typed: () => report({ page: 'typed', value: document.getElementById('field').value }),`) +
        `;document.getElementById('field').focus();`)),
  }, { windowManager: true, notifications: true, allowNotifications: true });
  await report('Inbox');
  const id = await window();
  const env = { ...process.env, DISPLAY: screen.display };
  const hints = async () => (await run('xprop', ['-id', id, 'WM_HINTS'], { env })).stdout;
  const urgent = async () => /urgency hint/i.test(await hints());
  // The window has the keyboard, and the page's field has the focus.
  await waitFor(async () => (await xdotool(screen.display, 'getactivewindow')) === id, { what: 'the window active' });
  assert.equal(await urgent(), false);

  // Another window comes to the front; then a message arrives.
  const cover = String(await helper({ op: 'cover' }));
  await waitFor(async () => (await xdotool(screen.display, 'getactivewindow')) === cover, { what: 'the other window active' });
  service.ask('notify');
  await waitFor(() => notifications().find((c) => c.method === 'Notify' && c.summary === 'New message'),
    { what: 'the notification at the desktop', timeout: 30000 });
  await waitFor(urgent, { what: 'the urgency hint', timeout: 30000 }).catch(async (e) => {
    throw new Error(`${e.message}\n${await hints()}`);
  });
  assert.ok(updates().find((u) => u.props.urgent === true), 'the launcher icon is urgent too');

  // The user comes back to the window (as with Alt+Tab or its taskbar
  // button): the call ends, and typing goes on in the field.
  await xdotool(screen.display, 'windowactivate', id);
  await waitFor(async () => !(await urgent()), { what: 'the urgency hint cleared', timeout: 30000 });
  await waitFor(() => updates().find((u) => u.props.urgent === false), { what: 'the launcher icon no longer urgent' });
  await xdotool(screen.display, 'type', '--delay', '50', 'abc');
  const before = service.reports.filter((r) => r.page === 'typed').length;
  service.ask('typed');
  const typed = await waitFor(() => service.reports.filter((r) => r.page === 'typed')[before],
    { what: 'the field\'s text', timeout: 30000 });
  assert.equal(typed.value, 'abc');
});

test('a throttled download shows its progress on the launcher icon and is saved without a prompt', async (t) => {
  let sent = 0;
  const { report, service, updates, home, screen } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', answers(`
        download: () => { const a = document.createElement('a'); a.href = '/big'; a.click(); },`))),
    [`${SERVICE_HOST} /big`]: (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(FILE_SIZE),
        'Content-Disposition': 'attachment; filename="big.bin"' });
      // 64 KiB every 20 ms: about 1.6 s for the whole file.
      const chunk = Buffer.alloc(64 * 1024, 0x51);
      const timer = setInterval(() => {
        if (sent >= FILE_SIZE) {
          clearInterval(timer);
          res.end();
          return;
        }
        sent += chunk.length;
        res.write(chunk);
      }, 20);
      res.on('close', () => clearInterval(timer));
    },
  });
  await report('Service');
  service.ask('download');
  const file = join(home, 'Downloads', 'big.bin');
  await waitFor(() => existsSync(file) && statSync(file).size === FILE_SIZE &&
    updates().some((u) => u.props['progress-visible'] === false),
  { what: 'the whole file and the progress hidden', timeout: 60000 });
  const progress = updates().filter((u) => 'progress' in u.props || 'progress-visible' in u.props);
  const values = progress.filter((u) => 'progress' in u.props).map((u) => u.props.progress);
  assert.ok(values.length >= 3, `several progress values: ${JSON.stringify(values)}`);
  for (const v of values) assert.ok(v > 0 && v <= 1, `a progress value in (0, 1]: ${v}`);
  assert.deepEqual(values, [...values].sort((a, b) => a - b), 'progress only grows');
  assert.equal(progress[0].props['progress-visible'], true, 'shown while it runs');
  assert.equal(progress.at(-1).props['progress-visible'], false, 'hidden at the end');
  assert.equal(progress.at(-1).app, ENTRY);
  // No prompt: the program's window is the only one, and the folder holds
  // only the file.
  const windows = (await xdotool(screen.display, 'search', '--onlyvisible', '--name', '.')).split('\n').filter(Boolean);
  assert.equal(windows.length, 1, 'no other window (no prompt)');
  assert.deepEqual(readdirSync(join(home, 'Downloads')), ['big.bin']);
});

test('a question bar closed with the mouse gives the keyboard back to the page\'s field', async (t) => {
  const { report, service, window, screen } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Inbox',
        // The field covers the page: the click that asks lands in it.
        '<input id="field" style="position:fixed;inset:0;width:100%;height:100%;font-size:40px">',
        answers(`
        typed: () => report({ page: 'typed', value: document.getElementById('field').value }),`) + `
        document.addEventListener('click', () => Notification.requestPermission()
          .then((p) => report({ page: 'answered', p })), { once: true });`)),
  }, { gtkSettings: true });
  await report('Inbox');
  const id = await window();
  const env = { ...process.env, DISPLAY: screen.display };
  const pixel = async (x, y) => (await run('import', ['-window', id, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { env })).stdout;
  await xdotool(screen.display, 'mousemove', '--window', id, '600', '500');
  await xdotool(screen.display, 'click', '1');
  // The question bar at the top of the window.
  await waitFor(async () => (await pixel(4, 4)).includes('#F1E6D9'), { what: 'the question bar', timeout: 30000 });
  // Its close button, at the right end of the bar, once the bar takes
  // answers (half a second after it appears).
  await sleep(600);
  const width = (await geometry(screen.display, id)).WIDTH;
  await xdotool(screen.display, 'mousemove', '--window', id, String(width - 40), '22');
  await xdotool(screen.display, 'click', '1');
  const answered = await waitFor(() => service.reports.find((r) => r.page === 'answered'), { what: 'the question closed', timeout: 30000 });
  assert.equal(answered.p, 'denied', 'closed: refused this time');
  await xdotool(screen.display, 'type', '--delay', '50', 'abc');
  service.ask('typed');
  const typed = await waitFor(() => service.reports.find((r) => r.page === 'typed'), { what: 'the field\'s text', timeout: 30000 });
  assert.equal(typed.value, 'abc');
});
