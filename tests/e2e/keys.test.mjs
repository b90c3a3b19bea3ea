// The keys and mouse buttons the window answers as a browser does (find,
// print, reload, history), always after the page: a key the page takes
// (preventDefault) does nothing else. Real keys and buttons through the X
// server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { findWindow, geometry, searchWindows, xdotool, waitFor, accessibleTree, screenshot, closeWindow } from './lib.mjs';
import { start, reportingPage, html, SERVICE_HOST, OTHER_HOST, PORT } from './service.mjs';

// A page that reports every key it sees and takes them all (preventDefault)
// while its "take" mode is on; "t" switches the mode, which outlives
// reloads and history steps of the tab; "2" and "3" go to /two and /three.
const keyPage = (name, body = '') => (req, res) =>
  html(res, reportingPage(name, body, `
    addEventListener('pageshow', () => report({ page: 'shown', path: location.pathname, loads: performance.getEntriesByType('navigation').length }));
    document.addEventListener('keydown', (e) => {
      const take = sessionStorage.getItem('take') === '1';
      if (take) e.preventDefault();
      if (e.key === 't' && !e.ctrlKey) sessionStorage.setItem('take', take ? '0' : '1');
      if (e.key === '2') location.href = '/two';
      if (e.key === '3') location.href = '/three';
      if (['Control', 'Shift', 'Alt'].includes(e.key)) return;
      report({ page: 'key', path: location.pathname, key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, taken: take, seq: ++window.seq });
    });
    window.seq = 0;
    // Numbered: reports may arrive out of order.
    let selections = 0;
    document.addEventListener('selectionchange', () => report({ page: 'selection', text: String(getSelection()), n: ++selections }));`));

// Sends `keys` (an xdotool key name) and resolves to the page's report of it.
async function press(screen, service, keys) {
  const before = service.reports.length;
  await xdotool(screen.display, 'key', keys);
  const last = keys.split('+').pop();
  const key = { Left: 'ArrowLeft', Right: 'ArrowRight', Return: 'Enter' }[last] ?? last;
  return waitFor(() => service.reports.slice(before).find((r) => r.page === 'key' && r.key.toLowerCase() === key.toLowerCase()),
    { what: `the page's report of ${keys}` });
}

// The requests for the page itself (reloads, history steps), by path.
const pageLoads = (service, path) => service.requests.filter((r) => r.path === path).length;

test('reload and history keys act only when the page leaves them alone', async (t) => {
  const { screen, service, report } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('one'),
    [`${SERVICE_HOST} /two`]: keyPage('two'),
    [`${SERVICE_HOST} /three`]: keyPage('three'),
  });
  await report('one');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const shown = (path, after) => waitFor(() => service.reports.slice(after).find((r) => r.page === 'shown' && r.path === path),
    { what: `${path} shown` });

  // Reloads: the page's own document is asked for again, bypassing the
  // cache where the key says so.
  const reloads = [
    { keys: 'F5', bypass: false }, { keys: 'ctrl+r', bypass: false },
    { keys: 'shift+F5', bypass: true }, { keys: 'ctrl+shift+r', bypass: true },
  ];
  for (const { keys, bypass } of reloads) {
    await press(screen, service, 't'); // take
    const loads = pageLoads(service, '/');
    const taken = await press(screen, service, keys);
    assert.equal(taken.taken, true, keys);
    await press(screen, service, 't'); // leave alone; also: the page is still the same document
    // (A page that is going away may not report its key any more.)
    const after = service.reports.length;
    await xdotool(screen.display, 'key', keys);
    await shown('/', after);
    assert.equal(pageLoads(service, '/'), loads + 1, `${keys}: one reload, not two`);
    const request = service.requests.filter((r) => r.path === '/').at(-1);
    assert.equal(/no-cache/.test(request.headers['cache-control'] ?? '') || /no-cache/.test(request.headers.pragma ?? ''),
      bypass, `${keys}: cache bypassed ${bypass}`);
  }

  // History: one → two → three, then back and forward by keys and by the
  // mouse's side buttons (which the page never gets).
  let after = service.reports.length;
  await xdotool(screen.display, 'key', '2');
  await shown('/two', after);
  after = service.reports.length;
  await xdotool(screen.display, 'key', '3');
  await shown('/three', after);
  const steps = [
    { keys: 'alt+Left', from: '/three', to: '/two' },
    { keys: 'alt+Right', from: '/two', to: '/three' },
  ];
  for (const { keys, from, to } of steps) {
    await press(screen, service, 't');
    const taken = await press(screen, service, keys);
    assert.equal(taken.taken, true);
    assert.equal(taken.path, from);
    await press(screen, service, 't');
    after = service.reports.length;
    await xdotool(screen.display, 'key', keys);
    await shown(to, after);
    // One step, not two: the next key reaches the page at `to`.
    assert.equal((await press(screen, service, 'm')).path, to, keys);
  }
  for (const { button, to } of [{ button: '8', to: '/two' }, { button: '8', to: '/' }, { button: '9', to: '/two' }]) {
    after = service.reports.length;
    await xdotool(screen.display, 'click', button);
    await shown(to, after);
    assert.equal((await press(screen, service, 'm')).path, to, `button ${button}`);
  }
});

// The find bar as the accessibility tree shows it: its field (with the
// label that names it) and the count next to it.
async function findBar(screen, app) {
  const tree = await accessibleTree(screen.display, await app.bus());
  const field = tree.find((n) => n.role === 'text' && n.labelledBy.includes('Find in page:'));
  const count = tree.find((n) => n.role === 'label' && /^(\d+ of \d+|\d+ matches|No matches)$/.test(n.text ?? ''));
  return { field, count: count?.showing ? count.text : '', showing: field?.showing ?? false };
}

// A key event a script makes (dispatchEvent), in the page or in a frame of
// another site, moves the window nowhere; the user's own key still does.
test('a script-made Alt+Left moves no history, in the page or in a frame', async (t) => {
  const frame = `<!DOCTYPE html><script>
    addEventListener('message', () => document.dispatchEvent(new KeyboardEvent('keydown',
      { key: 'ArrowLeft', code: 'ArrowLeft', altKey: true, bubbles: true, cancelable: true })));
  </script>`;
  const faking = `<iframe src="https://${OTHER_HOST}:${PORT}/frame" style="width:10px;height:10px;border:0"></iframe>
    <script>
      document.addEventListener('keydown', (e) => {
        if (e.key !== 's' || !e.isTrusted) return;
        for (const target of [document, window, document.body]) {
          target.dispatchEvent(new KeyboardEvent('keydown',
            { key: 'ArrowLeft', code: 'ArrowLeft', keyCode: 37, altKey: true, bubbles: true, cancelable: true }));
        }
        document.querySelector('iframe').contentWindow.postMessage('fake', '*');
        // Long after the engine would have acted on the fake keys.
        setTimeout(() => report({ page: 'still', path: location.pathname }), 1500);
      });
    </script>`;
  const { screen, service, report } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('one'),
    [`${SERVICE_HOST} /two`]: keyPage('two'),
    [`${SERVICE_HOST} /three`]: keyPage('three', faking),
    [`${OTHER_HOST} /frame`]: (req, res) => html(res, frame),
  });
  await report('one');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const shown = (path, after) => waitFor(() => service.reports.slice(after).find((r) => r.page === 'shown' && r.path === path),
    { what: `${path} shown` });
  let after = service.reports.length;
  await xdotool(screen.display, 'key', '2');
  await shown('/two', after);
  after = service.reports.length;
  await xdotool(screen.display, 'key', '3');
  await shown('/three', after);

  after = service.reports.length;
  await xdotool(screen.display, 'key', 's');
  const still = await waitFor(() => service.reports.slice(after).find((r) => r.page === 'still'),
    { what: 'the page still there after the fake keys' });
  assert.equal(still.path, '/three');
  assert.deepEqual(service.reports.slice(after).filter((r) => r.page === 'shown'), [], 'no page shown');
  // The user's Alt+Left: one step back.
  after = service.reports.length;
  await xdotool(screen.display, 'key', 'alt+Left');
  await shown('/two', after);
  assert.equal((await press(screen, service, 'm')).path, '/two');
});

// With a layout whose letters are not Latin first (Russian, then US), the
// keys act by the letter the same key has in the Latin layout, as the
// desktop's own shortcuts do; the page still sees its key first.
test('Ctrl+F and Ctrl+R act with a non-Latin layout', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('layout', '<p style="font:20px sans-serif;margin:20px">Some text</p>'),
  }, { accessibility: true });
  await report('layout');
  await promisify(execFile)('setxkbmap', ['-display', screen.display, '-layout', 'ru,us']);
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const keyed = (key, after) => waitFor(() => service.reports.slice(after).find((r) => r.page === 'key' && r.key === key),
    { what: `the page's report of ${key}` });

  // Ctrl with the key that is F in the Latin layout: the page sees Ctrl+а.
  let after = service.reports.length;
  await xdotool(screen.display, 'key', 'ctrl+Cyrillic_a');
  const seen = await keyed('\u0430', after);
  assert.equal(seen.ctrl, true);
  await waitFor(async () => (await findBar(screen, app)).showing, { what: 'the find bar' });
  await xdotool(screen.display, 'key', 'Escape');
  await waitFor(async () => !(await findBar(screen, app)).showing, { what: 'the find bar closed' });

  // Ctrl+R (the key of к): the page loads again.
  const loads = pageLoads(service, '/');
  after = service.reports.length;
  await xdotool(screen.display, 'key', 'ctrl+Cyrillic_ka');
  await waitFor(() => service.reports.slice(after).find((r) => r.page === 'shown'), { what: 'the page reloaded' });
  assert.equal(pageLoads(service, '/'), loads + 1);
});

// The page's own selection (here: the second match) is no place to count
// from: the count names the match that is selected.
test('the find bar counts right when the page has a selection', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('selected', `<p id="text" style="font:20px sans-serif;margin:20px">An apple a day. Apple pie on Sunday. More APPLE here.</p>
      <script>
        document.addEventListener('keydown', (e) => {
          if (e.key !== 's') return;
          const node = document.getElementById('text').firstChild;
          const at = node.data.indexOf('Apple pie');
          getSelection().setBaseAndExtent(node, at, node, at + 5);
        });
      </script>`),
  }, { accessibility: true });
  await report('selected');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  let last;
  const counted = (text) => waitFor(async () => (last = (await findBar(screen, app)).count) === text,
    { what: `the find bar showing "${text}" (not "${last}")` });
  // The page's latest selection (its reports may arrive out of order).
  const selection = () => service.reports.filter((r) => r.page === 'selection')
    .reduce((last, r) => (!last || r.load !== last.load || r.n > last.n ? r : last), null)?.text;
  const selected = (text) => waitFor(() => selection() === text, { what: `"${text}" selected (not "${selection()}")` });

  await xdotool(screen.display, 'key', 's');
  await selected('Apple');
  await xdotool(screen.display, 'key', 'ctrl+f');
  await waitFor(async () => (await findBar(screen, app)).showing, { what: 'the find bar' });
  await xdotool(screen.display, 'type', '--delay', '80', 'apple');
  await counted('1 of 3');
  await selected('apple');
  await xdotool(screen.display, 'key', 'Return');
  await counted('2 of 3');
  await selected('Apple');

  // Moved on from the second match, a changed text counts from a known
  // place again.
  await xdotool(screen.display, 'key', 'BackSpace');
  await counted('1 of 3');
  await selected('appl');
});

// With the find bar open, Alt+F is the page's again once the page has the
// keyboard: the field's label has no mnemonic (its name stays).
test('Alt+F reaches the page while the find bar is open', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('altf', '<p style="font:20px sans-serif;margin:20px">Some text</p>'),
  }, { accessibility: true });
  await report('altf');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  await xdotool(screen.display, 'key', 'ctrl+f');
  const bar = await waitFor(async () => { const b = await findBar(screen, app); return b.showing && b; }, { what: 'the find bar' });
  assert.ok(bar.field, 'the field is named by its label');
  await xdotool(screen.display, 'click', '1'); // back into the page; the bar stays open
  const key = await press(screen, service, 'alt+f');
  assert.equal(key.alt, true);
  assert.equal((await findBar(screen, app)).showing, true, 'the bar still open');
});

test('the find bar counts, moves between and highlights matches, and closes with Escape', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('find', '<p style="font:20px sans-serif;margin:20px">An apple a day. Apple pie on Sunday. More APPLE here.</p>'),
  }, { accessibility: true });
  await report('find');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  let last;
  const counted = (text) => waitFor(async () => (last = (await findBar(screen, app)).count) === text,
    { what: `the find bar showing "${text}" (not "${last}")` });
  const selected = (text, after) => waitFor(() => service.reports.slice(after).find((r) => r.page === 'selection' && r.text === text),
    { what: `"${text}" selected in the page` });

  // Taken by the page: no bar; the next key still goes to the page.
  await press(screen, service, 't');
  for (const keys of ['ctrl+f', 'F3', 'ctrl+g']) assert.equal((await press(screen, service, keys)).taken, true);
  assert.equal((await press(screen, service, 'z')).taken, true);
  assert.equal((await findBar(screen, app)).showing, false, 'no find bar');
  await press(screen, service, 't');

  // Left alone: the bar opens with its field focused; typing goes there
  // and the search follows it.
  await xdotool(screen.display, 'key', 'ctrl+f');
  await waitFor(async () => (await findBar(screen, app)).showing, { what: 'the find bar' });
  let after = service.reports.length;
  await xdotool(screen.display, 'type', '--delay', '80', 'apple');
  await selected('apple', after);
  await counted('1 of 3');
  assert.deepEqual(service.reports.slice(after).filter((r) => r.page === 'key'), [], 'the page saw none of the typing');
  const shot = await screenshot(screen.display, screen, 'find-bar');

  // Next and previous, wrapping around at both ends.
  const moves = [
    ['Return', '2 of 3', 'Apple'], ['Return', '3 of 3', 'APPLE'], ['Return', '1 of 3', 'apple'],
    ['shift+Return', '3 of 3', 'APPLE'], ['F3', '1 of 3', 'apple'], ['ctrl+g', '2 of 3', 'Apple'],
    ['ctrl+shift+g', '1 of 3', 'apple'], ['shift+F3', '3 of 3', 'APPLE'],
  ];
  for (const [keys, count, text] of moves) {
    after = service.reports.length;
    await xdotool(screen.display, 'key', keys);
    await counted(count);
    await selected(text, after);
  }
  await xdotool(screen.display, 'type', 'x');
  await counted('No matches');
  await xdotool(screen.display, 'key', 'BackSpace');
  await counted('1 of 3');

  // Escape closes the bar and gives the keys back to the page.
  await xdotool(screen.display, 'key', 'Escape');
  await waitFor(async () => !(await findBar(screen, app)).showing, { what: 'the find bar closed' });
  assert.equal((await press(screen, service, 'k')).taken, false);
  // F3 brings the last search back.
  await xdotool(screen.display, 'key', 'F3');
  await counted('1 of 3');
  t.diagnostic(`screenshot: ${shot.png}`);
});

test('Ctrl+P and window.print() open the print dialog; printing to a file makes a PDF of the page', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('print', `<h1>Quarterly figures</h1><p>Revenue rose by forty-two percent.</p>
      <script>document.addEventListener('keydown', (e) => { if (e.key === 'w') window.print(); });</script>`),
  });
  await report('print');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const dialogs = () => waitFor(() => searchWindows(screen.display, '--onlyvisible', '--name', '^Print$'),
    { what: 'the print dialogs shown' });

  // Taken: the page keeps the key, and the next key reaches it too.
  await press(screen, service, 't');
  assert.equal((await press(screen, service, 'ctrl+p')).taken, true);
  await press(screen, service, 't');
  assert.deepEqual(await dialogs(), [], 'no print dialog');

  // window.print(): the same dialog; closed again without printing.
  // (window.print() returns once the dialog has closed.)
  await xdotool(screen.display, 'key', 'w');
  const first = await findWindow(screen.display, 'Print');
  await xdotool(screen.display, 'windowfocus', '--sync', first);
  await xdotool(screen.display, 'key', 'Escape');
  await waitFor(async () => (await dialogs()).length === 0, { what: 'the dialog closed' });
  await xdotool(screen.display, 'click', '1'); // back into the page, as a user would

  // Ctrl+P left alone: one dialog, whose default printer writes a PDF file
  // into the home folder.
  assert.equal((await press(screen, service, 'ctrl+p')).taken, false);
  const dialog = await findWindow(screen.display, 'Print');
  assert.equal((await dialogs()).length, 1);
  await xdotool(screen.display, 'windowfocus', '--sync', dialog);
  // As a user would by keyboard: pick the first printer of the list (the
  // file printer: there is no other here), then print.
  await xdotool(screen.display, 'key', 'Down');
  await xdotool(screen.display, 'key', 'Return');
  const pdf = await waitFor(() => pdfIn(app.home), { what: 'a PDF file', timeout: 30000 });
  const text = await waitFor(async () => {
    const { stdout } = await promisify(execFile)('pdftotext', [pdf, '-']);
    return stdout;
  }, { what: 'the PDF complete' });
  assert.match(text.normalize('NFKC'), /Quarterly figures/); // a PDF may hold the "fi" ligature
  assert.match(text, /Revenue rose by forty-two percent\./);
});

// The first PDF file anywhere below `folder` (the print dialog's file
// printer picks the user's documents folder or the home folder).
function pdfIn(folder) {
  for (const entry of readdirSync(folder, { recursive: true })) {
    const path = join(folder, entry);
    if (entry.endsWith('.pdf') && statSync(path).size > 0) return path;
  }
  return null;
}

test('the fullscreen API fills the screen and the window comes back at its size', async (t) => {
  const { screen, service, report } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('full', `<script>
      document.addEventListener('keydown', (e) => {
        if (e.key === 'q') document.documentElement.requestFullscreen();
        if (e.key === 'x') document.exitFullscreen();
      });
      const state = () => report({ page: 'fullscreen', on: !!document.fullscreenElement, width: innerWidth, height: innerHeight });
      document.addEventListener('fullscreenchange', state);
      addEventListener('resize', state);
    </script>`),
  }, { windowManager: true });
  await report('full');
  const window = await findWindow(screen.display, 'Quorila');
  const before = await geometry(screen.display, window);
  assert.deepEqual([before.WIDTH, before.HEIGHT], [1200, 800]);
  await xdotool(screen.display, 'mousemove', String(before.X + 600), String(before.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const sized = (width, height) => waitFor(async () => {
    const now = await geometry(screen.display, window);
    return now.WIDTH === width && now.HEIGHT === height;
  }, { what: `the window at ${width}x${height}` });

  for (const leave of ['Escape', 'x']) {
    let after = service.reports.length;
    await xdotool(screen.display, 'key', 'q');
    await sized(screen.width, screen.height);
    // The page fills the screen.
    await waitFor(() => service.reports.slice(after).find((r) => r.page === 'fullscreen' && r.on &&
      r.width === screen.width && r.height === screen.height), { what: 'the page in fullscreen' });
    after = service.reports.length;
    await xdotool(screen.display, 'key', leave);
    await sized(1200, 800);
    await waitFor(() => service.reports.slice(after).find((r) => r.page === 'fullscreen' && !r.on &&
      r.width === 1200 && r.height === 800), { what: `the page back in the window (${leave})` });
  }
});

// A page that takes the full screen or the pointer gets a short hint over
// it that says how to leave, and Escape does leave.
test('fullscreen and pointer lock show "Press Esc to exit", and Escape leaves both', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('hint', `<script>
      document.addEventListener('keydown', (e) => {
        if (e.key === 'q') document.documentElement.requestFullscreen();
        if (e.key === 'l') document.body.requestPointerLock();
      });
      document.addEventListener('fullscreenchange', () => report({ page: 'fullscreen', on: !!document.fullscreenElement }));
      document.addEventListener('pointerlockchange', () => report({ page: 'pointer', locked: !!document.pointerLockElement }));
      document.addEventListener('pointerlockerror', () => report({ page: 'pointer', error: true }));
    </script>`),
  }, { windowManager: true, accessibility: true });
  await report('hint');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const hint = async () => (await accessibleTree(screen.display, await app.bus()))
    .some((n) => n.role === 'label' && n.name === 'Press Esc to exit' && n.showing);
  const reported = (what, after) => waitFor(() => service.reports.slice(after).find(what), { what: JSON.stringify(what.toString()) });
  assert.equal(await hint(), false, 'no hint before');

  let after = service.reports.length;
  await xdotool(screen.display, 'key', 'q');
  await reported((r) => r.page === 'fullscreen' && r.on, after);
  await waitFor(hint, { what: 'the hint over the full screen' });
  const shot = await screenshot(screen.display, screen, 'exit-hint');
  after = service.reports.length;
  await xdotool(screen.display, 'key', 'Escape');
  await reported((r) => r.page === 'fullscreen' && !r.on, after);
  await waitFor(async () => !(await hint()), { what: 'the hint gone with the full screen' });

  after = service.reports.length;
  await xdotool(screen.display, 'key', 'l');
  const locked = await reported((r) => r.page === 'pointer', after);
  assert.equal(locked.locked, true, JSON.stringify(locked));
  await waitFor(hint, { what: 'the hint for the locked pointer' });
  after = service.reports.length;
  await xdotool(screen.display, 'key', 'Escape');
  await reported((r) => r.page === 'pointer' && r.locked === false, after);
  t.diagnostic(`screenshot: ${shot.png}`);
});

// A page cannot hide the hint by keeping the pointer lock's event from
// reaching the document (its own listener on the window, in the capture
// phase, comes before the document's).
test('a page that stops the pointer lock event still gets the hint', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('hide-hint', `<script>
      addEventListener('pointerlockchange', (e) => {
        e.stopImmediatePropagation();
        report({ page: 'pointer', locked: !!document.pointerLockElement });
      }, true);
      document.addEventListener('keydown', (e) => { if (e.key === 'l') document.body.requestPointerLock(); });
    </script>`),
  }, { windowManager: true, accessibility: true });
  await report('hide-hint');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const hint = async () => (await accessibleTree(screen.display, await app.bus()))
    .some((n) => n.role === 'label' && n.name === 'Press Esc to exit' && n.showing);
  const after = service.reports.length;
  await xdotool(screen.display, 'key', 'l');
  const locked = await waitFor(() => service.reports.slice(after).find((r) => r.page === 'pointer'), { what: 'the lock' });
  assert.equal(locked.locked, true, JSON.stringify(locked));
  await waitFor(hint, { what: 'the hint for the locked pointer' });
});

// Nor by leaving the full screen once the pointer is locked: the pointer
// stays locked, and the hint with it.
test('a page that leaves the full screen with the pointer locked keeps the hint', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('fs-lock', `<script>
      document.addEventListener('fullscreenchange', () => {
        report({ page: 'fullscreen', on: !!document.fullscreenElement });
      });
      addEventListener('resize', () => report({ page: 'size', width: innerWidth, height: innerHeight }));
      document.addEventListener('pointerlockchange', () => {
        report({ page: 'pointer', locked: !!document.pointerLockElement });
        if (document.pointerLockElement && document.fullscreenElement) document.exitFullscreen();
      });
      document.addEventListener('keydown', (e) => {
        if (e.key === 'f') document.documentElement.requestFullscreen();
        if (e.key === 'l') document.body.requestPointerLock();
      });
    </script>`),
  }, { windowManager: true, accessibility: true });
  await report('fs-lock');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
  await xdotool(screen.display, 'click', '1');
  const hint = async () => (await accessibleTree(screen.display, await app.bus()))
    .some((n) => n.role === 'label' && n.name === 'Press Esc to exit' && n.showing);
  const after = service.reports.length;
  await xdotool(screen.display, 'key', 'f');
  await waitFor(() => service.reports.slice(after).find((r) => r.page === 'fullscreen' && r.on), { what: 'fullscreen' });
  await xdotool(screen.display, 'key', 'l');
  await waitFor(() => service.reports.slice(after).find((r) => r.page === 'pointer' && r.locked), { what: 'the lock' });
  // The page in the window again (the window's size is back).
  await waitFor(() => service.reports.slice(after).find((r) => r.page === 'fullscreen' && !r.on), { what: 'out of fullscreen' });
  await waitFor(() => service.reports.slice(after).some((r) => r.page === 'size' && r.width === 1200 && r.height === 800),
    { what: 'the page back in the window' });
  assert.equal(await hint(), true, 'the hint for the pointer still shows');
  assert.equal(service.reports.slice(after).find((r) => r.page === 'pointer' && !r.locked), undefined, 'still locked');
});

// Popups, from a link or from a script, answer the same keys as the main
// window (find, reload, back), and can tell a page of a notification that
// could not be shown.
test('popups get the browser keys', async (t) => {
  const popupPage = (name) => keyPage(name, `<p style="font:20px sans-serif;margin:20px">An apple a day.</p><script>
    addEventListener('load', () => report({ page: 'popup', name: ${JSON.stringify(name)}, failure: typeof window.__QUORILA_NOTIFICATION_FAILED__ }));</script>`);
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: keyPage('opener', `<a href="/link-popup" target="_blank" style="height:auto">link</a><script>
      document.addEventListener('keydown', (e) => {
        if (e.key === 'o') window.open('/script-popup', '', 'width=900,height=700');
        if (e.key === 'n') document.querySelector('a').click();
      });</script>`),
    [`${SERVICE_HOST} /link-popup`]: popupPage('Link popup'),
    [`${SERVICE_HOST} /script-popup`]: popupPage('Script popup'),
    [`${SERVICE_HOST} /two`]: keyPage('two'),
  }, { accessibility: true });
  await report('opener');
  const main = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, main);
  const findShowing = async () => (await accessibleTree(screen.display, await app.bus()))
    .some((n) => n.role === 'text' && n.labelledBy.includes('Find in page:') && n.showing);
  const shown = (path, after) => waitFor(() => service.reports.slice(after).find((r) => r.page === 'shown' && r.path === path),
    { what: `${path} shown` });

  for (const { key, title, path } of [
    { key: 'n', title: 'Link popup', path: '/link-popup' },
    { key: 'o', title: 'Script popup', path: '/script-popup' },
  ]) {
    await xdotool(screen.display, 'windowfocus', '--sync', main);
    await xdotool(screen.display, 'mousemove', String(size.X + 600), String(size.Y + 400));
    await xdotool(screen.display, 'click', '1');
    let after = service.reports.length;
    await xdotool(screen.display, 'key', key);
    const opened = await waitFor(() => service.reports.slice(after).find((r) => r.page === 'popup' && r.name === title),
      { what: title }).catch((e) => { throw new Error(`${e.message}\n${JSON.stringify(service.reports.slice(after))}\n${JSON.stringify(service.requests.slice(-5).map((r) => r.path))}\n${app.stderr()}`); });
    assert.equal(opened.failure, 'function', `${title}: the notification failure script`);
    const popup = await findWindow(screen.display, title);
    await xdotool(screen.display, 'windowfocus', '--sync', popup);
    const place = await geometry(screen.display, popup);
    await xdotool(screen.display, 'mousemove', String(place.X + 300), String(place.Y + 300));
    await xdotool(screen.display, 'click', '1');
    assert.equal((await press(screen, service, 'm')).path, path, `${title} has the keyboard`);

    await xdotool(screen.display, 'key', 'ctrl+f');
    await waitFor(findShowing, { what: `the find bar in the ${title}` });
    await xdotool(screen.display, 'key', 'Escape');
    await waitFor(async () => !(await findShowing()), { what: 'the find bar closed' });

    after = service.reports.length;
    await xdotool(screen.display, 'key', 'F5');
    await shown(path, after);
    after = service.reports.length;
    await xdotool(screen.display, 'key', '2');
    await shown('/two', after);
    after = service.reports.length;
    await xdotool(screen.display, 'key', 'alt+Left');
    await shown(path, after);
    await closeWindow(screen.display, popup);
    await waitFor(async () => (await searchWindows(screen.display, '--onlyvisible', '--name', `^${title}$`)).length === 0,
      { what: `the ${title} closed` });
  }
});
