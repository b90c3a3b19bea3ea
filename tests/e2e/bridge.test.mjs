// The command bridge in the real program: the service's pages reach the
// host, and the host refuses every command of every group; the endpoint
// answers malformed requests with its own texts and forged ones not at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { start, reportingPage, html, SERVICE_HOST } from './service.mjs';

const ENDPOINT = 'ipc://localhost/';

// A service page that runs `body` (an async function body) and reports its
// result as { page: 'result', result }.
function probePage(body) {
  return reportingPage('Service', '', `
    (async () => { ${body} })().then(
      (result) => report({ page: 'result', result }),
      (e) => report({ page: 'result', failed: String(e) }));`);
}

const refusal = (name) => `Command ${name} not allowed by ACL`;

test('a service page can run no command of any group', async (t) => {
  const commands = [
    'plugin:opener|open_url', 'plugin:opener|reveal_item_in_dir', 'plugin:window|close',
    'plugin:window|start_dragging', 'plugin:webview|print', 'plugin:app|version', 'plugin:event|emit',
    'plugin:path|resolve_directory', 'plugin:menu|new', 'plugin:tray|new', 'plugin:image|new',
    'plugin:resources|close', 'plugin:nope|x', 'plugin:window', 'hello',
  ];
  const script = `
    const b = window.__QUORILA_BRIDGE__;
    const out = {};
    for (const c of ${JSON.stringify(commands)}) {
      out[c] = await b.invoke(c, { url: 'https://example.org/', paths: ['/etc'] }).then((v) => ({ ok: v }), (e) => ({ error: e }));
    }
    return { out, shell: window.__QUORILA_SHELL__ };`;
  const { report, recorder } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, probePage(script)),
  });
  const open = await report('result');
  assert.equal(open.result.shell, true);
  for (const c of commands) assert.deepEqual(open.result.out[c], { error: refusal(c) }, c);
  assert.deepEqual(recorder.opened(), []);
});

test('the message channel answers a page whose policy blocks the endpoint', async (t) => {
  const { report } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, probePage(`
      return await window.__QUORILA_BRIDGE__.invoke('plugin:opener|open_url', { url: 'https://example.org/' })
        .then((v) => ({ ok: v }), (e) => ({ error: e }));`), 200, { 'Content-Security-Policy': "connect-src 'self'" }),
  });
  const { result } = await report('result');
  assert.deepEqual(result, { error: refusal('plugin:opener|open_url') });
});

test('the endpoint: 405 for other methods, its own texts for malformed requests, nothing for a forged key', async (t) => {
  const { report } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, probePage(`
      const e = ${JSON.stringify(ENDPOINT)};
      // A cross-origin answer is readable only with Access-Control-Allow-Origin.
      const text = async (r) => ({ status: r.status, body: await r.text() });
      const get = await fetch(e + 'plugin%3Aopener%7Copen_url').then(text);
      const noError = await fetch(e + 'x', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json',
        'Quorila-Callback': '1', 'Quorila-Invoke-Key': 'x' } }).then(text);
      const forged = await fetch(e + 'plugin%3Aopener%7Copen_url', { method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Quorila-Callback': '1', 'Quorila-Error': '2',
        'Quorila-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA' } }).then(text, (err) => ({ failed: err.name }));
      const big = await fetch(e + 'x', { method: 'POST', body: new Uint8Array(16 * 1024 * 1024 + 1),
        headers: { 'Content-Type': 'application/octet-stream' } }).then(text);
      return { get, noError, forged, big };`)),
  });
  const { result } = await report('result');
  assert.equal(result.get.status, 405);
  assert.equal(result.get.body, 'only POST and OPTIONS are allowed');
  assert.deepEqual(result.noError, { status: 500, body: 'missing Quorila-Error header' });
  assert.deepEqual(result.forged, { failed: 'TypeError' });
  assert.deepEqual(result.big, { status: 413, body: 'request body too large' });
});
