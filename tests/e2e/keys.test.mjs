// The keys and mouse buttons the window answers as a browser does (find,
// print, reload, history), always after the page: a key the page takes
// (preventDefault) does nothing else. Real keys and buttons through the X
// server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindow, geometry, xdotool, waitFor, accessibleTree, screenshot } from './lib.mjs';
import { start, reportingPage, html, SERVICE_HOST } from './service.mjs';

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
    document.addEventListener('selectionchange', () => report({ page: 'selection', text: String(getSelection()) }));`));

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
