// What the web view keeps and how it behaves as a desktop program's view:
// the user's sign-in survives restarts (also a killed program), downloads
// are saved without a prompt and never replace a file, a page cannot close
// the window or be zoomed by Ctrl + wheel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { startDisplay, launch, findWindow, geometry, xdotool, waitFor, sleep, closeWindow } from './lib.mjs';
import {
  start, startService, makeRecorder, reportingPage, html, assertFirstLoad, answers, e2eSetup, ANSWERS, SERVICE_HOST,
} from './service.mjs';

test('a cookie and stored values survive a restart and a killed program', async (t) => {
  const screen = await startDisplay();
  t.after(screen.stop);
  let runs = 0; // which start of the program the service is talking to
  const service = await startService(e2eSetup.trust, {
    [`${SERVICE_HOST} /`]: (req, res) => {
      // The first visit (the connecting page's probe included) signs in.
      const headers = runs === 1 ? { 'Set-Cookie': 'session=s3cr3t; Max-Age=86400; Path=/; Secure' } : {};
      html(res, reportingPage('Service', '', `
        const stored = localStorage.getItem('kept');
        if (!stored) localStorage.setItem('kept', 'value-1');
        report({ page: 'state ${runs}', stored, cookie: document.cookie });`), 200, headers);
    },
  });
  t.after(service.stop);
  const recorder = makeRecorder(); // its data folder holds the program's browsing data
  const run = () => (runs += 1, launch(screen.display, { program: e2eSetup.program, env: recorder.env, wrapper: e2eSetup.trust.wrapper }));
  const state = (n) => waitFor(() => service.reports.find((r) => r.page === `state ${n}`), { what: `visit ${n}`, timeout: 30000 });
  // What a start asked the service for: the connecting page's probe, never
  // with the sign-in's cookie, then the window's navigation, with it; the
  // connection the view opens ahead asks for nothing.
  let since = 0;
  const askedSince = () => service.requests.slice(since)
    .filter((r) => r.host === SERVICE_HOST && r.path === '/')
    .map((r) => [r.headers['sec-fetch-mode'], r.headers.cookie ?? null]);

  let app = run();
  t.after(() => app.kill());
  const first = await state(1);
  assert.equal(first.stored, null);
  await sleep(2000); // stored values are written shortly after they change
  await closeProgram(screen.display, app);

  since = service.requests.length;
  app = run();
  const second = await state(2);
  assert.equal(second.cookie, 'session=s3cr3t');
  assert.equal(second.stored, 'value-1');
  assert.deepEqual(askedSince(), [['no-cors', null], ['navigate', 'session=s3cr3t']]);
  assert.ok(existsSync(join(recorder.env.XDG_DATA_HOME, 'com.brisen.quorila', 'cookies.sqlite')));
  await sleep(2000);
  await app.kill(); // SIGKILL, as a crash or a power cut would

  since = service.requests.length;
  app = run();
  const third = await state(3);
  assert.equal(third.cookie, 'session=s3cr3t');
  assert.equal(third.stored, 'value-1');
  assert.deepEqual(askedSince(), [['no-cors', null], ['navigate', 'session=s3cr3t']]);
});

async function closeProgram(display, app) {
  const window = await findWindow(display, 'Quorila');
  await closeWindow(display, window);
  const { code } = await app.exited;
  assert.equal(code, 0, app.stderr());
}

test('downloads land in the download folder without a prompt and never replace a file', async (t) => {
  const { app, report, service, where } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', answers(`
        download: () => { const a = document.createElement('a'); a.href = '/file'; a.click(); },`))),
    [`${SERVICE_HOST} /file`]: (() => {
      let n = 0;
      return (req, res) => {
        n += 1;
        res.writeHead(200, { 'Content-Type': 'application/octet-stream',
          'Content-Disposition': 'attachment; filename="report.txt"' });
        res.end(`copy ${n}\n`);
      };
    })(),
  });
  await report('Service');
  const folder = join(app.home, 'Downloads');
  const landed = (name, text) => () => existsSync(join(folder, name)) && readFileSync(join(folder, name), 'utf8') === text;
  // One download after the other: a navigation started while the first is
  // still on its way would cancel it.
  service.ask('download');
  await waitFor(landed('report.txt', 'copy 1\n'), { what: 'the first download', timeout: 30000 });
  service.ask('download');
  await waitFor(landed('report (1).txt', 'copy 2\n'), { what: 'the second download', timeout: 30000 });
  assert.equal(readFileSync(join(folder, 'report.txt'), 'utf8'), 'copy 1\n');
  assert.deepEqual(readdirSync(folder).sort(), ['report (1).txt', 'report.txt']);
  assertFirstLoad(service, await where());
  assert.equal(service.requests.filter((r) => r.path === '/file').length, 2);
});

test('a download that fails midway leaves no file behind; one that succeeds keeps its file', async (t) => {
  let goodSaved = false; // the page asks for the broken download only then
  let broken = null; // the answer that is cut off, once it has begun
  const { app } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        const fetchFile = (path) => { const a = document.createElement('a'); a.href = path; a.click(); };
        const next = () => fetch('/next').then((r) => r.status === 200 ? fetchFile('/broken') : setTimeout(next, 100),
          () => setTimeout(next, 100));
        setTimeout(() => { fetchFile('/good'); next(); }, 500);`)),
    [`${SERVICE_HOST} /next`]: (req, res) => { res.writeHead(goodSaved ? 200 : 204); res.end(); },
    [`${SERVICE_HOST} /good`]: (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream',
        'Content-Disposition': 'attachment; filename="good.txt"' });
      res.end('whole\n');
    },
    [`${SERVICE_HOST} /broken`]: (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(1 << 20),
        'Content-Disposition': 'attachment; filename="broken.bin"' });
      res.write(Buffer.alloc(4096, 1));
      broken = res;
    },
  });
  const folder = join(app.home, 'Downloads');
  const good = join(folder, 'good.txt');
  await waitFor(() => existsSync(good) && readFileSync(good, 'utf8') === 'whole\n', { what: 'the finished download', timeout: 30000 });
  goodSaved = true;
  // The name is claimed before the body arrives; the connection then drops
  // with most of the body still to come.
  await waitFor(() => broken && existsSync(join(folder, 'broken.bin')), { what: 'the claimed name', timeout: 30000 });
  broken.socket.destroy();
  await waitFor(() => readdirSync(folder).every((name) => !name.startsWith('broken.bin')),
    { what: 'the failed download to be removed', timeout: 30000 });
  assert.deepEqual(readdirSync(folder), ['good.txt']);
  assert.equal(readFileSync(good, 'utf8'), 'whole\n');
});

test('window.close() blanks the page and keeps the window; Ctrl + wheel does not zoom', async (t) => {
  const { screen, report, app, service } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        report({ page: 'width before', width: innerWidth });
        let beat = 0; // the page's heartbeat: a report every 100 ms while it lives
        setInterval(() => report({ page: 'beat', beat: ++beat }), 100);
        window.addEventListener('keydown', (e) => {
          if (e.key === 'w') report({ page: 'width after', width: innerWidth, zoom: devicePixelRatio });
          if (e.key === 'c') report({ page: 'closing', beat }).finally(() => window.close());
        });`)),
  });
  const beats = () => service.reports.filter((r) => r.page === 'beat').map((r) => r.beat);
  const before = await report('width before');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await xdotool(screen.display, 'keydown', 'ctrl');
  await xdotool(screen.display, 'click', '4');
  await xdotool(screen.display, 'click', '4');
  await xdotool(screen.display, 'keyup', 'ctrl');
  await xdotool(screen.display, 'key', 'ctrl+plus');
  await sleep(500);
  await xdotool(screen.display, 'key', 'w');
  const after = await report('width after');
  assert.equal(after.width, before.width, 'the page was not zoomed');

  // The heartbeat runs (the positive control); after window.close() it
  // stops for good, although the window stays.
  await waitFor(() => beats().length >= 3, { what: 'the page\'s heartbeat' });
  await xdotool(screen.display, 'key', 'c');
  const closing = await report('closing');
  await sleep(2000); // twenty beats of a page that lived on
  // (At most one beat can leave while the page's last report is answered.)
  assert.ok(Math.max(...beats()) <= closing.beat + 1,
    `the page is gone: beats ${beats().slice(-5)} after ${closing.beat} at window.close()`);
  // The window is still there; only its page is gone.
  assert.equal(app.child.exitCode, null, 'the program still runs');
  const still = await xdotool(screen.display, 'search', '--onlyvisible', '--name', '^Quorila$');
  assert.ok(still.split('\n').includes(window), 'the window is still open');
});

test('a file dropped onto the window reaches no page and leaves it where it was', async (t) => {
  const { screen, report, app, service, where } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.addEventListener(type, (e) => {
            e.preventDefault(); // a page that takes drops
            if (type !== 'dragover') report({ page: 'page saw ' + type, files: e.dataTransfer?.files.length });
          });
        }${ANSWERS}`)),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  const file = join(app.home, 'secret.txt');
  writeFileSync(file, 'private\n');
  const source = spawn('/usr/bin/python3', [new URL('./drag-source.py', import.meta.url).pathname, file,
    String(size.X + size.WIDTH + 20), String(size.Y)], { env: { ...process.env, DISPLAY: screen.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => source.kill());
  let said = '';
  source.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('ready\n'), { what: 'the drag source' });
  const from = await findWindow(screen.display, 'drag source');
  const at = await geometry(screen.display, from);
  await xdotool(screen.display, 'mousemove', String(at.X + 50), String(at.Y + 50));
  await xdotool(screen.display, 'mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    await xdotool(screen.display, 'mousemove', String(at.X + 50 - i * 60), String(at.Y + 50 + i * 20));
    await sleep(50);
  }
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await sleep(300);
  await xdotool(screen.display, 'mouseup', '1');
  // The positive control: the drag ended, dropped on the program's window.
  const end = await waitFor(() => said.match(/^drag-end dest=(\w+)$/m), { what: 'the drag to end' });
  t.diagnostic(`drag source: ${said.trim().split('\n').join(', ')}`);
  assert.equal(end[1], window, 'the file was dropped on the program\'s window');
  await sleep(1000); // what the page saw of the drag has time to arrive
  assertFirstLoad(service, await where());
  assert.deepEqual(service.reports.filter((r) => r.page.startsWith('page saw')), [], 'the page saw no drag');
});

test("a page's own drag and drop works with the real mouse", async (t) => {
  const { screen, report } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', `
        <div id="box" draggable="true" style="position:absolute;left:50px;top:50px;width:120px;height:120px;background:#48c">drag me</div>
        <div id="zone" style="position:absolute;left:500px;top:300px;width:300px;height:300px;background:#eb4">drop here</div>`, `
        const box = document.getElementById('box');
        const zone = document.getElementById('zone');
        box.addEventListener('dragstart', (e) => {
          e.dataTransfer.setData('text/plain', 'card-17');
          report({ page: 'dragstart' });
        });
        zone.addEventListener('dragover', (e) => e.preventDefault());
        zone.addEventListener('drop', (e) => {
          e.preventDefault();
          report({ page: 'drop', data: e.dataTransfer.getData('text/plain'), x: e.clientX, y: e.clientY });
        });`)),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 110), String(size.Y + 110));
  await xdotool(screen.display, 'mousedown', '1');
  // GTK starts a drag once the pointer has moved a few pixels with the
  // button held; the page's dragstart says it has.
  for (let i = 1; i <= 5; i++) {
    await xdotool(screen.display, 'mousemove', String(size.X + 110 + i * 4), String(size.Y + 110 + i * 4));
    await sleep(50);
  }
  await report('dragstart');
  for (let i = 1; i <= 10; i++) {
    await xdotool(screen.display, 'mousemove', String(size.X + 130 + i * 52), String(size.Y + 130 + i * 32));
    await sleep(50);
  }
  await xdotool(screen.display, 'mousemove', String(size.X + 650), String(size.Y + 450));
  await sleep(100);
  await xdotool(screen.display, 'mousemove', String(size.X + 651), String(size.Y + 451));
  await xdotool(screen.display, 'mouseup', '1');
  const drop = await report('drop');
  assert.equal(drop.data, 'card-17');
  assert.deepEqual([drop.x, drop.y], [651, 451]);
});
