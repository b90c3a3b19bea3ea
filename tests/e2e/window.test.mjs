// The program's window as a person sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startDisplay, launch, findWindow, geometry, screenshot, closeWindow, waitFor, sleep, xdotool } from './lib.mjs';
import { start, reportingPage, html, answers, SERVICE_HOST } from './service.mjs';

test('opens one 1200x800 window titled Quorila and ends when it closes', async (t) => {
  const screen = await startDisplay();
  t.after(screen.stop);
  const app = launch(screen.display);
  t.after(app.kill);

  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  assert.equal(size.WIDTH, 1200);
  assert.equal(size.HEIGHT, 800);

  const shot = await screenshot(screen.display, screen, 'main-window');
  // Something is drawn inside the window: its area differs from the empty
  // (black) screen around it.
  const inside = shot.pixel(size.X + 600, size.Y + 400);
  const outside = shot.pixel(screen.width - 2, screen.height - 2);
  assert.deepEqual(outside, [0, 0, 0], `outside the window (${shot.png})`);
  assert.notDeepEqual(inside, outside, `inside the window (${shot.png})`);

  // Minimum size hint: 360x480.
  const hints = await xprop(screen.display, window, 'WM_NORMAL_HINTS');
  assert.match(hints, /minimum size: 360 by 480/);

  // The window's icon: the default 256x256 image (put on once the loop is
  // idle, after the window has shown).
  await waitFor(async () => /Icon \(256 x 256\)/.test(await xprop(screen.display, window, '_NET_WM_ICON', ['-len', '8'])),
    { what: 'the window icon', timeout: 10000 });

  await closeWindow(screen.display, window);
  const { code } = await app.exited;
  assert.equal(code, 0, app.stderr());
});

// A service page with a text field whose beforeunload handler objects
// while the field holds text, and says on the service each time it runs.
// `more`: further answers (see answers), `script`: more of the page's script.
const unsavedWith = (more = '', script = '') => reportingPage('Service', '<textarea id="t" style="width:400px;height:100px"></textarea>', `
  addEventListener('beforeunload', (e) => {
    navigator.sendBeacon('/report', JSON.stringify({ page: 'beforeunload', load: LOAD }));
    if (document.getElementById('t').value) { e.preventDefault(); e.returnValue = ''; }
  });
  ${script}
  ${answers(`text: () => report({ page: 'text', value: document.getElementById('t').value }), ${more}`)}`);
const unsavedPage = unsavedWith();

// Once the service page is up, types into its text field; the window.
async function typeUnsavedWords(screen, service) {
  await waitFor(() => service.reports.find((r) => r.page === 'Service'), { what: 'the service page', timeout: 30000 });
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 100), String(size.Y + 40));
  await xdotool(screen.display, 'click', '1');
  await xdotool(screen.display, 'type', 'unsaved words');
  return window;
}

test('closing asks a page with unsaved input first: staying keeps it, leaving ends the program', async (t) => {
  const { screen, service, app } = await start(t, { [`${SERVICE_HOST} /`]: (req, res) => html(res, unsavedPage) });
  const window = await typeUnsavedWords(screen, service);
  const typed = async () => {
    const n = service.reports.filter((r) => r.page === 'text').length;
    service.ask('text');
    return (await waitFor(() => service.reports.filter((r) => r.page === 'text')[n], { what: 'the text' })).value;
  };
  assert.equal(await typed(), 'unsaved words');

  const asked = (n) => waitFor(() => service.reports.filter((r) => r.page === 'beforeunload').length >= n,
    { what: `the page's beforeunload handler (${n})` });
  await closeWindow(screen.display, window);
  await asked(1);
  await sleep(1500);
  assert.equal(app.child.exitCode, null, 'the engine asks; the program waits for the answer');
  // "Stay on page" (Escape): the program and the text stay.
  await xdotool(screen.display, 'key', 'Escape');
  await sleep(1000);
  assert.equal(app.child.exitCode, null, 'stayed');
  assert.equal(await typed(), 'unsaved words');

  // Asked again; "Leave" (Enter on the question's default) ends it.
  await closeWindow(screen.display, window);
  await asked(2);
  await sleep(500);
  assert.equal(app.child.exitCode, null);
  await xdotool(screen.display, 'key', 'Return');
  const { code } = await waitFor(() => app.child.exitCode !== null && app.exited, { what: 'the program to end' });
  assert.equal(code, 0, app.stderr());
});

// The user stays; later the page is busy for a while (a heavy script):
// the close the user called off is over, and the busy page is asked about,
// never closed with the text.
test('after "stay", a page that is busy for a while keeps the window and the text', async (t) => {
  const page = unsavedWith("arm: () => { window.armed = true; report({ page: 'armed' }); },", `
    document.addEventListener('mousedown', (e) => {
      if (e.target.id === 't' || !window.armed) return;
      window.armed = false;
      report({ page: 'busy' });
      const end = Date.now() + 12000; while (Date.now() < end) {}
    });`);
  const { screen, service, app } = await start(t, { [`${SERVICE_HOST} /`]: (req, res) => html(res, page) });
  const window = await typeUnsavedWords(screen, service);
  await closeWindow(screen.display, window);
  await waitFor(() => service.reports.find((r) => r.page === 'beforeunload'), { what: 'the page\'s beforeunload handler' });
  await sleep(1000);
  await xdotool(screen.display, 'key', 'Escape');  // "Stay on page"
  await sleep(4000);  // past the time a page has to take up a close
  assert.equal(app.child.exitCode, null, 'stayed');
  service.ask('arm');
  await waitFor(() => service.reports.find((r) => r.page === 'armed'), { what: 'the page armed' });
  // A click starts the busy spell; more input makes the engine notice.
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 500));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => service.reports.find((r) => r.page === 'busy'), { what: 'the busy spell' });
  for (let i = 0; i < 8; i++) {
    await xdotool(screen.display, 'click', '1');
    await sleep(1000);
  }
  assert.equal(app.child.exitCode, null, 'the busy page did not close the window');
  await sleep(6000);
  assert.equal(app.child.exitCode, null, 'the window stays');
  const n = service.reports.filter((r) => r.page === 'text').length;
  service.ask('text');
  const text = await waitFor(() => service.reports.filter((r) => r.page === 'text')[n], { what: 'the text', timeout: 30000 });
  assert.equal(text.value, 'unsaved words');
});

test('a service page without a beforeunload objection closes at once', async (t) => {
  const { screen, service, app } = await start(t, { [`${SERVICE_HOST} /`]: (req, res) => html(res, unsavedPage) });
  await waitFor(() => service.reports.find((r) => r.page === 'Service'), { what: 'the service page', timeout: 30000 });
  const window = await findWindow(screen.display, 'Quorila');
  const asked = Date.now();
  await closeWindow(screen.display, window);
  const { code } = await app.exited;
  t.diagnostic(`ended ${Date.now() - asked} ms after the close`);
  assert.equal(code, 0, app.stderr());
  assert.ok(Date.now() - asked < 2500, 'not held up by the page');
});

async function xprop(display, window, property, options = []) {
  const { stdout } = await promisify(execFile)('xprop', [...options, '-id', window, property], {
    env: { ...process.env, DISPLAY: display },
  });
  return stdout;
}
