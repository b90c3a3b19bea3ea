// What the web view keeps and how it behaves as a desktop program's view:
// the user's sign-in survives restarts (also a killed program), downloads
// are saved without a prompt and never replace a file, a page cannot close
// the window or be zoomed by Ctrl + wheel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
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

// A hidden file of a download's name that is not this download's (left by
// a program that was killed, or another one's still on its way) stays as it
// is, and the download lands under its name; a name that points elsewhere
// lands in the folder.
test('a download lands under its name beside a stale hidden file, and a name with a path in the folder', async (t) => {
  const names = [];
  const { app, report, service } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', answers(`
        download: () => { const a = document.createElement('a'); a.href = '/file'; a.click(); },`))),
    [`${SERVICE_HOST} /file`]: (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream',
        'Content-Disposition': `attachment; filename="${names[0]}"` });
      res.end(`${names.shift()}\n`);
    },
  });
  await report('Service');
  const folder = join(app.home, 'Downloads');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, '.report.txt.part'), 'stale\n');
  const landed = (name, text) => () => existsSync(join(folder, name)) && readFileSync(join(folder, name), 'utf8') === text;
  names.push('report.txt');
  service.ask('download');
  await waitFor(landed('report.txt', 'report.txt\n'), { what: 'the download beside the stale file', timeout: 30000 })
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(readdirSync(folder))}`); });
  names.push('../../escape.txt');
  service.ask('download');
  await waitFor(landed('escape.txt', '../../escape.txt\n'), { what: 'the download with a path', timeout: 30000 })
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(readdirSync(folder))}`); });
  await sleep(500);
  assert.equal(readFileSync(join(folder, '.report.txt.part'), 'utf8'), 'stale\n');
  assert.deepEqual(readdirSync(folder).sort(), ['.report.txt.part', 'escape.txt', 'report.txt']);
  assert.ok(!existsSync(join(app.home, 'escape.txt')) && !existsSync(join(app.home, '..', 'escape.txt')));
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
  // The name is claimed (its hidden file made) before the body arrives; the
  // connection then drops with most of the body still to come.
  await waitFor(() => broken && readdirSync(folder).some((name) => name.includes('broken.bin')),
    { what: 'the claimed name', timeout: 30000 });
  broken.socket.destroy();
  await waitFor(() => readdirSync(folder).every((name) => !name.includes('broken.bin')),
    { what: 'the failed download to be removed', timeout: 30000 });
  assert.deepEqual(readdirSync(folder), ['good.txt']);
  assert.equal(readFileSync(good, 'utf8'), 'whole\n');
});

// While a download is on its way only a hidden name of its own shows in the
// folder; the name it is saved under appears when it has all arrived, and
// never in place of a file that took that name meanwhile (the user's, moved
// there by a rename). A download that fails or is cut off by closing the
// program leaves nothing.
test('a download shows under its name only once whole, and never replaces a file that took the name', async (t) => {
  const HALF = 4096;
  const [FIRST, SECOND] = ['a', 'b'].map((c) => c.repeat(HALF));
  const cases = [
    { name: 'whole', end: 'finish', expected: { 'slow.bin': FIRST + SECOND } },
    { name: 'cut off', end: 'fail', expected: {} },
    { name: 'program closed', end: 'close', expected: {} },
    { name: 'a file moved onto the name, then whole', end: 'finish', theirs: true,
      expected: { 'slow.bin': 'theirs\n', 'slow (1).bin': FIRST + SECOND } },
    { name: 'a file moved onto the name, then cut off', end: 'fail', theirs: true, expected: { 'slow.bin': 'theirs\n' } },
    // As long as a name can be (255 bytes): the hidden one is shortened.
    { name: 'the longest name', file: 'x'.repeat(251) + '.bin', end: 'finish',
      expected: { ['x'.repeat(251) + '.bin']: FIRST + SECOND } },
    // Longer than a name can be: shortened before its extension, whole
    // characters kept.
    { name: 'a name too long', file: 'é'.repeat(150) + '.bin', end: 'finish',
      expected: { ['é'.repeat(125) + '.bin']: FIRST + SECOND } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const file = c.file ?? 'slow.bin';
      let answer = null; // the answer on its way, its first half sent
      const { app, screen } = await start(t, {
        [`${SERVICE_HOST} /`]: (req, res) =>
          html(res, reportingPage('Service', '', `
            setTimeout(() => { const a = document.createElement('a'); a.href = '/slow'; a.click(); }, 300);`)),
        [`${SERVICE_HOST} /slow`]: (req, res) => {
          // More than the engine's content sniffer waits for before it
          // decides that this is a download.
          res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(2 * HALF),
            'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(file)}` });
          res.write(FIRST);
          answer = res;
        },
      });
      const folder = join(app.home, 'Downloads');
      const files = () => (existsSync(folder) ? readdirSync(folder).sort() : []);
      // Under way: its first half has been written somewhere in the folder.
      await waitFor(() => answer && files().some((n) => n.includes(file.slice(0, 8)) &&
        statSync(join(folder, n)).size === HALF), { what: 'the download under way', timeout: 30000 }).catch((e) => { throw new Error(e.message + ' ' + JSON.stringify(files().map((n) => [n, statSync(join(folder, n)).size]))); });
      const during = files();
      if (c.theirs) {
        writeFileSync(join(folder, 'theirs.tmp'), 'theirs\n');
        renameSync(join(folder, 'theirs.tmp'), join(folder, 'slow.bin'));
      }
      if (c.end === 'finish') answer.end(SECOND);
      if (c.end === 'fail') answer.socket.destroy();
      if (c.end === 'close') {
        await closeWindow(screen.display, await findWindow(screen.display, 'Quorila'));
        await app.exited;
        answer.socket.destroy();
      }
      const names = Object.keys(c.expected).sort();
      const arrived = () => JSON.stringify(files()) === JSON.stringify(names) &&
        names.every((n) => readFileSync(join(folder, n), 'utf8') === c.expected[n]);
      await waitFor(arrived, { what: `the folder to hold ${JSON.stringify(names).slice(0, 100)}`, timeout: 30000 })
        .catch((e) => { throw new Error(`${e.message}; it holds ${JSON.stringify(files())}, during ${JSON.stringify(during)}`); });
      await sleep(500); // nothing more arrives, nothing goes
      assert.ok(arrived(), `the folder holds ${JSON.stringify(files())}`);
      // Only hidden names while under way: none a user takes for the file.
      assert.ok(during.length > 0 && during.every((n) => n.startsWith('.')), `while under way: ${JSON.stringify(during)}`);
    });
  }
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

// Drags `what` (of `kind`, see drag-source.py) from another program's
// window, right of the program's, to the point (300, 300) of the program's
// window, and waits for the drag to end. Resolves to the window it was
// dropped on, and what the source said.
async function dragFromOutside(t, display, window, what, kind = 'file', type = [], { fast = false, reenter = false } = {}) {
  const size = await geometry(display, window);
  const source = spawn('/usr/bin/python3', [new URL('./drag-source.py', import.meta.url).pathname, what,
    String(size.X + size.WIDTH + 20), String(size.Y), kind, ...type], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => source.kill());
  let said = '';
  source.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('ready\n'), { what: 'the drag source' });
  const from = await findWindow(display, 'drag source');
  const at = await geometry(display, from);
  await xdotool(display, 'mousemove', String(at.X + 50), String(at.Y + 50));
  await xdotool(display, 'mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    await xdotool(display, 'mousemove', String(at.X + 50 - i * 60), String(at.Y + 50 + i * 20));
    await sleep(50);
  }
  if (reenter) {
    // Over the page, out past its right edge, and back.
    await xdotool(display, 'mousemove', String(size.X + 200), String(size.Y + 200));
    await sleep(300);
    await xdotool(display, 'mousemove', String(size.X + size.WIDTH + 10), String(size.Y + 200));
    await sleep(300);
  }
  await xdotool(display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  if (!fast) {
    await sleep(300);
    await xdotool(display, 'mousemove', String(size.X + 301), String(size.Y + 301));
    await sleep(300);
  }
  await xdotool(display, 'mouseup', '1');
  const end = await waitFor(() => said.match(/^drag-end dest=(\w+)$/m), { what: 'the drag to end' });
  t.diagnostic(`drag source: ${said.trim().split('\n').join(', ')}`);
  return { dest: end[1], said };
}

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
  const file = join(app.home, 'secret.txt');
  writeFileSync(file, 'private\n');
  // A file manager offers the file's path as text too.
  const { dest } = await dragFromOutside(t, screen.display, window, file);
  // The positive control: the drag ended, dropped on the program's window.
  assert.equal(dest, window, 'the file was dropped on the program\'s window');
  await sleep(1000); // what the page saw of the drag has time to arrive
  assertFirstLoad(service, await where());
  assert.deepEqual(service.reports.filter((r) => r.page.startsWith('page saw')), [], 'the page saw no drag');
});

// Only files are kept from pages: text and links dragged from another
// program reach the page as in a browser, into the field under the pointer.
test('text and links dragged from another program land in the page', async (t) => {
  const cases = [
    { kind: 'text', what: 'Dragged from the editor', field: 'Dragged from the editor', type: 'text/plain' },
    { kind: 'link', what: 'https://example.org/shared?id=7', field: 'https://example.org/shared?id=7',
      type: 'text/uri-list' },
    // Over the page, off it and back before the drop.
    { name: 'a link off the page and back', kind: 'link', what: 'https://example.org/back', field: 'https://example.org/back', type: 'text/uri-list',
      reenter: true },
  ];
  for (const c of cases) {
    await t.test(c.name ?? c.kind, async (t) => {
      const { screen, report, service, where } = await start(t, {
        [`${SERVICE_HOST} /`]: (req, res) =>
          html(res, reportingPage('Service', `
            <textarea id="field" style="position:absolute;left:0;top:0;width:100%;height:100%"></textarea>`, `
            document.addEventListener('drop', (e) => report({ page: 'page saw drop',
              types: [...e.dataTransfer.types], files: e.dataTransfer.files.length,
              data: e.dataTransfer.getData(${JSON.stringify(c.type)}) }), true);
            document.getElementById('field').addEventListener('input', (e) =>
              report({ page: 'field', value: e.target.value }));${ANSWERS}`)),
      });
      await report('Service');
      const window = await findWindow(screen.display, 'Quorila');
      const { dest } = await dragFromOutside(t, screen.display, window, c.what, c.kind, [], { reenter: c.reenter });
      assert.equal(dest, window, 'dropped on the program\'s window');
      const drop = await report('page saw drop');
      assert.equal(drop.files, 0);
      assert.ok(drop.types.includes(c.type), JSON.stringify(drop.types));
      assert.equal(drop.data.replace(/\r\n$/, ''), c.what); // a URI list's lines end in CRLF
      const field = await report('field');
      assert.equal(field.value, c.field);
      assertFirstLoad(service, await where());
    });
  }
});

// Whatever another program puts in a URI list (a page in another browser
// sets it at will), a file it names never reaches the page.
test('a URI list naming a file in any spelling gives the page no file', async (t) => {
  const cases = [
    { name: 'upper case', list: 'FILE://SECRET\\r\\n' },
    { name: 'one slash', list: 'file:SECRET\\r\\n' },
    { name: 'after a comment and blanks', list: '# a comment\\r\\n  \\r\\n\\tfile://SECRET \\r\\n' },
    { name: 'bare LF, after a link', list: 'https://example.org/\\nfile://SECRET\\n' },
    { name: 'after a NUL', list: 'https://example.org/\\x00\\r\\nfile://SECRET\\r\\n' },
    { name: 'after bytes that are not UTF-8', list: 'https://example.org/\\xff\\r\\nfile://SECRET\\r\\n' },
    { name: 'sent as another type', list: 'file://SECRET\\r\\n', type: ['text/plain'] },
    // Released the moment it comes over the page, before its list is read.
    { name: 'dropped at once', list: 'file://SECRET\\r\\n', fast: true },
    { name: 'off the page and back', list: 'file://SECRET\\r\\n', reenter: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { screen, report, app, service } = await start(t, {
        [`${SERVICE_HOST} /`]: (req, res) =>
          html(res, reportingPage('Service', `
            <input id="pick" type="file" style="position:absolute;left:0;top:0;width:100%;height:100%">`, `
            document.addEventListener('drop', (e) => report({ page: 'page saw drop',
              types: [...e.dataTransfer.types], files: e.dataTransfer.files.length }), true);
            document.getElementById('pick').addEventListener('change', (e) =>
              report({ page: 'page saw drop', files: e.target.files.length }));${ANSWERS}`)),
      });
      await report('Service');
      const window = await findWindow(screen.display, 'Quorila');
      const file = join(app.home, 'secret.txt');
      writeFileSync(file, 'private\n');
      const { dest } = await dragFromOutside(t, screen.display, window, c.list.replaceAll('SECRET', file), 'raw', c.type,
        { fast: c.fast, reenter: c.reenter });
      assert.equal(dest, window, 'dropped on the program\'s window');
      await sleep(1000); // what the page saw of the drag has time to arrive
      const drops = service.reports.filter((r) => r.page === 'page saw drop');
      t.diagnostic('page: ' + JSON.stringify(drops));
      assert.deepEqual(drops.filter((d) => d.files > 0), [], JSON.stringify(drops));
    });
  }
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
