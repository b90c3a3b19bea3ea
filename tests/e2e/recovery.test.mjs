// The program keeps its window useful when things go wrong: the engine's
// page process killed or hanging, every kind of service fault at start-up,
// and a data folder it cannot use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, launch, findWindow, geometry, screenshot, waitFor, sleep, xdotool, descendants, tryAgainButton } from './lib.mjs';
import {
  makeRecorder, startService, reportingPage, html, start, e2eSetup, ANSWERS, HANDOFF_URL, SERVICE_HOST, PORT,
} from './service.mjs';

const { program, trust } = e2eSetup;

const webProcesses = (app) =>
  descendants(app.child.pid).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid);

const showsTryAgain = async (screen, name) => (await tryAgainButton(screen, name)) !== null;

test('a killed page process: the service page comes back, with its cookies', async (t) => {
  const context = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        const had = document.cookie;
        if (!had) document.cookie = 'session=kept; path=/';
        report({ page: 'cookies', had });`)),
  });
  const { app, service } = context;
  await waitFor(() => service.reports.find((r) => r.page === 'cookies'), { what: 'the service page' });
  const victims = await waitFor(() => webProcesses(app).length && webProcesses(app), { what: 'the web process' });
  const killed = Date.now();
  for (const pid of victims) process.kill(pid, 'SIGKILL');

  const back = await waitFor(() => service.reports.filter((r) => r.page === 'cookies')[1],
    { what: 'the service page again', timeout: 30000 });
  t.diagnostic(`service page back ${Date.now() - killed} ms after the kill`);
  assert.equal(back.had, 'session=kept');

  // Two more within the minute: the window stops on the connecting page's
  // failure state and waits for the user instead of looping.
  const killAgain = async (n) => {
    await waitFor(() => service.reports.filter((r) => r.page === 'cookies').length >= n, { what: `visit ${n}` });
    for (const pid of await waitFor(() => webProcesses(app).length && webProcesses(app))) process.kill(pid, 'SIGKILL');
  };
  await killAgain(2);
  await killAgain(3);
  const { screen } = context;
  const button = await waitFor(() => tryAgainButton(screen, 'halted'), { what: 'the failure text and "Try again"' });
  const visits = service.requests.length;
  await sleep(12000); // longer than the connecting page's automatic retry (10 s)
  assert.equal(service.requests.length, visits, 'no automatic retry');
  assert.equal(app.child.exitCode, null, 'the program runs on');
  // The user's "Try again" does reach the service.
  await xdotool(screen.display, 'mousemove', String(button.x), String(button.y));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => service.reports.filter((r) => r.page === 'cookies').length >= 4,
    { what: 'the service page after "Try again"', timeout: 30000 });
});

// The page's own colour, which the question bar above it covers while it
// shows.
const PAGE = [0x20, 0x80, 0x40];
const busyPage = (title, busy) => reportingPage(title, '', `
  document.body.style.background = 'rgb(${PAGE.join(',')})';
  document.addEventListener('mousedown', () => { ${busy} }, { once: true });`);

// Whether the question bar shows at the top of the window.
async function questionShows(screen, window, name) {
  const size = await geometry(screen.display, window);
  const shot = await screenshot(screen.display, screen, name);
  const top = shot.pixel(size.X + 5, size.Y + 5);
  return !top.every((v, i) => Math.abs(v - PAGE[i]) <= 8);
}

// A page that busies its main thread after a click: the engine notices when
// the page fails to take input, so the user clicks and types now and then.
async function hangWithInput(screen, window, until, what, timeout = 60000) {
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  return waitFor(async () => {
    await xdotool(screen.display, 'click', '1');
    await xdotool(screen.display, 'key', 'a');
    return until();
  }, { what, timeout, interval: 1000 });
}

test('a hung page is asked about and ended only on the user\'s word', async (t) => {
  let visits = 0;
  const { screen, service } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => {
      // Navigations ask for HTML; the connecting page's probes do not.
      if (req.headers.accept?.includes('text/html')) visits += 1;
      html(res, busyPage(`Service ${visits}`, visits === 1 ? 'for (;;) {}' : ''));
    },
  });
  await waitFor(() => service.reports.find((r) => r.page === 'Service 1'), { what: 'the service page' });
  const window = await findWindow(screen.display, 'Quorila');
  await waitFor(async () => !(await questionShows(screen, window, 'hang-before')), { what: 'the page, without a question' });
  const hung = Date.now();
  await hangWithInput(screen, window, () => questionShows(screen, window, 'hang-asked'), 'the question');
  t.diagnostic(`asked ${Date.now() - hung} ms after the page hung`);
  // Long past the old 10 s limit, nothing has been ended; nor by the keys
  // the user types on meanwhile, Alt with the answers' first letters and
  // Enter among them.
  for (const key of ['alt+e', 'alt+w', 'e', 'Return', 'space']) {
    await xdotool(screen.display, 'key', key);
    await sleep(4000);
  }
  assert.equal(service.reports.filter((r) => r.page?.startsWith('Service')).length, 1, 'the page was not ended');
  assert.ok(await questionShows(screen, window, 'hang-still-asked'));
  // "End page", reached by F6 ("Wait" first): the connecting page brings
  // the service back.
  await xdotool(screen.display, 'key', 'F6', 'Tab', 'Return');
  await waitFor(() => service.reports.find((r) => r.page === 'Service 2'),
    { what: 'the service page after "End page"', timeout: 30000 });
  await waitFor(async () => !(await questionShows(screen, window, 'hang-ended')), { what: 'the question to go' });
});

test('a page that answers again loses its question and is kept', async (t) => {
  const { screen, service } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, busyPage('Service', 'const end = Date.now() + 9000; while (Date.now() < end) {}')),
  });
  await waitFor(() => service.reports.find((r) => r.page === 'Service'), { what: 'the service page' });
  const window = await findWindow(screen.display, 'Quorila');
  await waitFor(async () => !(await questionShows(screen, window, 'busy-before')), { what: 'the page, without a question' });
  await hangWithInput(screen, window, () => questionShows(screen, window, 'busy-asked'), 'the question', 9000);
  await waitFor(async () => !(await questionShows(screen, window, 'busy-back')),
    { what: 'the question to go by itself', timeout: 20000 });
  assert.equal(service.reports.filter((r) => r.page === 'Service').length, 1, 'the page was kept');
});

// The service is lost in the middle of a session. A navigation to it that
// fails for want of an answer shows the connecting page's failure state
// (never the engine's error page), and the service page returns by itself
// once the service is back, within the page's retry time. An answer with an
// error status is the service's: its page shows.
for (const c of [
  { what: 'F5', go: (screen) => xdotool(screen.display, 'key', 'F5') },
  { what: 'a link click', go: (screen, size) => xdotool(screen.display, 'click', '1') },
]) {
  test(`the service lost in a session, then ${c.what}: the connecting page, then the service again`, async (t) => {
    const routes = {
      [`${SERVICE_HOST} /`]: (req, res) => html(res, reportingPage('Service', '<a href="/next">next</a>')),
      [`${SERVICE_HOST} /next`]: (req, res) => html(res, reportingPage('Next')),
    };
    const { screen, service } = await start(t, routes);
    await waitFor(() => service.reports.find((r) => r.page === 'Service'), { what: 'the service page', timeout: 30000 });
    const window = await findWindow(screen.display, 'Quorila');
    const size = await geometry(screen.display, window);
    await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
    if (c.what === 'F5') await xdotool(screen.display, 'click', '3'); // focus without following the link
    await xdotool(screen.display, 'key', 'Escape');
    await service.stop();
    await c.go(screen, size);
    await waitFor(() => showsTryAgain(screen, `lost-${c.what}`), { what: 'the failure text and "Try again"', timeout: 30000 });
    const lost = Date.now();
    const back = await startService(e2eSetup.trust, routes);
    t.after(back.stop);
    await waitFor(() => back.reports.find((r) => r.page === 'Service'), { what: 'the service page again', timeout: 20000 });
    t.diagnostic(`service page back ${Date.now() - lost} ms after the service was`);
  });
}

test('a 503 in a session shows the service\'s own 503 page', async (t) => {
  let down = false;
  const { screen, service } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => (down
      ? html(res, reportingPage('Unavailable'), 503)
      : html(res, reportingPage('Service'))),
  });
  await waitFor(() => service.reports.find((r) => r.page === 'Service'), { what: 'the service page', timeout: 30000 });
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  down = true;
  await xdotool(screen.display, 'key', 'F5');
  const shown = await waitFor(() => service.reports.find((r) => r.page === 'Unavailable'), { what: 'the 503 page' });
  assert.equal(shown.origin, `https://${SERVICE_HOST}:${PORT}`);
  await sleep(2000);
  assert.equal(await showsTryAgain(screen, 'after-503'), false, 'not the connecting page');
});

// Start-up against each kind of service fault. A fault ends on the
// connecting page's failure state (never an engine error page); any answer
// of the service, even 503, shows the service. Nothing is handed to the
// system: where the service can be reached in the end (the faults that go
// away), its page makes one allowed hand-off last, and the browser's list
// must hold only that.
const noHosts = ['unshare', ...(process.getuid() === 0 ? ['-m'] : ['-Urm']), 'sh', '-c',
  `mount --bind "${join(trust.dir, 'bundle.crt')}" /etc/ssl/certs/ca-certificates.crt && exec "$@"`, 'sh'];
const noTrust = ['unshare', ...(process.getuid() === 0 ? ['-m'] : ['-Urm']), 'sh', '-c',
  `mount --bind "${join(trust.dir, 'hosts')}" /etc/hosts && exec "$@"`, 'sh'];

async function silentService() {
  const sockets = new Set();
  const server = net.createServer((s) => sockets.add(s));
  await new Promise((resolve) => server.listen(PORT, trust.loopback, resolve));
  return {
    stop: async () => {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const faults = [
  { fault: 'the name does not resolve', wrapper: noHosts, service: 'https' },
  { fault: 'the connection is refused', service: null, mended: true },
  { fault: 'the connection is accepted and never answered', service: 'silent', mended: true },
  { fault: 'the certificate is not trusted', wrapper: noTrust, service: 'https' },
  { fault: 'the service answers 503', service: 'https', status: 503, reaches: true },
  { fault: 'the service is down for 15 s, then up', service: 'late', reaches: true },
];

for (const c of faults) {
  test(`service fault at start-up: ${c.fault}`, async (t) => {
    const screen = await startDisplay();
    t.after(screen.stop);
    const routes = {
      [`${SERVICE_HOST} /`]: (req, res) => html(res, reportingPage('Service', '', ANSWERS), c.status ?? 200),
    };
    let service = null;
    if (c.service === 'https') service = await startService(trust, routes);
    if (c.service === 'silent') service = await silentService();
    t.after(() => service?.stop());
    const recorder = makeRecorder();
    const app = launch(screen.display, { program, env: recorder.env, wrapper: c.wrapper ?? trust.wrapper });
    t.after(app.kill);
    await findWindow(screen.display, 'Quorila');

    if (c.service !== 'https') {
      const slug = c.fault.replace(/\W+/g, '-');
      await waitFor(() => showsTryAgain(screen, `fault-${slug}`),
        { what: 'the failure text and "Try again"', timeout: 30000 });
    }
    if (c.service === 'late') {
      await sleep(15000 - 1000);
      service = await startService(trust, routes);
    }
    if (c.mended) {
      // The fault goes away; the next automatic probe (10 s) finds the service.
      await service?.stop();
      service = await startService(trust, routes);
    }
    if (c.reaches || c.mended) {
      await waitFor(() => service.reports.find((r) => r.page === 'Service'),
        { what: 'the service page', timeout: 40000 });
      service.ask('hand-off');
      await waitFor(() => recorder.opened().includes(HANDOFF_URL), { what: 'the allowed hand-off' });
      assert.deepEqual(recorder.opened(), [HANDOFF_URL]);
    } else {
      // No page of the service ever loads here, so none can hand anything on
      // last: this only checks that nothing was handed on by the time the
      // failure shows.
      await waitFor(() => showsTryAgain(screen, 'fault-https'), { what: 'the failure text and "Try again"' });
      assert.equal(service.reports.length, 0, 'the service page never loads');
      assert.deepEqual(recorder.opened(), []);
    }
  });
}

// A data folder the program cannot use ends start-up with a text that names
// the folder and the system's reason, and status 101; no window stays.
const readOnly = (folder) => ['unshare', ...(process.getuid() === 0 ? ['-m'] : ['-Urm']), 'sh', '-c',
  `mount --bind "${folder}" "${folder}" && mount -o remount,bind,ro "${folder}" && exec "$@"`, 'sh'];

for (const c of [
  {
    what: 'a file stands where the data folder goes',
    prepare: (base) => writeFileSync(join(base, 'data'), 'not a folder'),
    text: (base) => `Failed to setup app: cannot create the folder ${base}/data/com.brisen.quorila: Not a directory`,
  },
  {
    what: 'the data folder is on a read-only disk',
    prepare: (base) => mkdirSync(join(base, 'data', 'com.brisen.quorila'), { recursive: true }),
    wrapper: (base) => readOnly(join(base, 'data')),
    text: (base) => `Failed to setup app: cannot write to the folder ${base}/data/com.brisen.quorila: Read-only file system`,
  },
]) {
  test(`data folder: ${c.what}`, async (t) => {
    const screen = await startDisplay();
    t.after(screen.stop);
    const base = mkdtempSync(join(tmpdir(), 'quorila-e2e-data-'));
    c.prepare(base);
    const app = launch(screen.display, {
      program, env: { XDG_DATA_HOME: join(base, 'data') }, wrapper: c.wrapper?.(base) ?? [],
    });
    t.after(app.kill);
    const { code } = await app.exited;
    assert.equal(code, 101);
    // The session bus may have its say first; the program's line is the last.
    assert.equal(app.stderr().trim().split('\n').at(-1), c.text(base));
  });
}
