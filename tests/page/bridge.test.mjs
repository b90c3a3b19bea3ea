// Browser tests of the page side of the command bridge
// (src/integration/scripts/bridge.js and drag_region.js) in headless
// Chromium. A loopback server plays the host's endpoint: it records each
// request and answers as the test tells it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const scripts = path.join(here, '..', '..', 'src', 'integration', 'scripts');
const BRIDGE = await readFile(path.join(scripts, 'bridge.js'), 'utf8');
const DRAG = await readFile(path.join(scripts, 'drag_region.js'), 'utf8');
const LINK_CLICK = await readFile(path.join(scripts, 'link_click.js'), 'utf8');
const KEY = 'k3y.-:+=^!/*?&<>()[]';

function listen(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let browser;
let host; // the endpoint: records requests, answers with `nextAnswer`
let pages; // serves test pages, with an optional CSP
const requests = [];
let answer = () => ({ status: 200, headers: { 'Quorila-Response': 'ok', 'Content-Type': 'application/json' }, body: 'null' });

before(async () => {
  host = await listen((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const request = { method: req.method, url: req.url, headers: req.headers, body };
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': 'Quorila-Response' };
      if (req.method === 'OPTIONS') {
        res.writeHead(200, { ...cors, 'Access-Control-Allow-Headers': '*' });
        return res.end();
      }
      requests.push(request);
      const a = answer(request);
      res.writeHead(a.status, { ...cors, ...a.headers });
      res.end(a.body);
    });
  });
  pages = await listen((req, res) => {
    const csp = new URL(req.url, 'http://x').searchParams.get('csp');
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...(csp ? { 'Content-Security-Policy': csp } : {}) });
    res.end('<!DOCTYPE html><title>page</title><body></body>');
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  host?.close();
  pages?.close();
});

function endpoint() {
  return `http://127.0.0.1:${host.address().port}/ipc/`;
}

// Waits for `ready()` to hold, however long a loaded machine takes.
async function until(ready, what) {
  const end = Date.now() + 30_000;
  while (!ready()) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Opens a page with the bridge (and the drag-region script) installed as
// start-up scripts, as the host installs them. `posted` collects what the
// page posts to the message channel; the texts go straight to the test, so
// the page keeps no copy of them (they hold the key).
async function openPage({ csp, divert } = {}) {
  const context = await browser.newContext();
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const config = {
    invokeKey: KEY, endpoint: endpoint(), channel: 'quorila', schemesAsHosts: true, localScheme: 'http',
    windowLabel: 'main', webviewLabel: 'main', pathSep: '\\', pathDelimiter: ';',
  };
  const warnings = [];
  const posted = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  // A binding of the browser's own: it hands the text over as it is, with
  // no script of its own that a poisoned page could reach.
  const cdp = await context.newCDPSession(page);
  cdp.on('Runtime.bindingCalled', (event) => { if (event.name === '__toHost') posted.push(event.payload); });
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: '__toHost' });
  await page.addInitScript(() => {
    const deliver = window.__toHost;
    window.chrome = { webview: { postMessage: (text) => { deliver(text); } } };
  });
  await page.addInitScript(LEAK_CHECK);
  await page.addInitScript(BRIDGE.replace('__QUORILA_BRIDGE_CONFIG__', JSON.stringify(config)));
  await page.addInitScript(DRAG);
  if (divert !== undefined) {
    await page.addInitScript(LINK_CLICK.replace('__QUORILA_LINK_CLICK_CONFIG__', JSON.stringify({ divert })));
  }
  await page.goto(pages.address && `http://127.0.0.1:${pages.address().port}/${csp ? `?csp=${encodeURIComponent(csp)}` : ''}`);
  return { page, warnings, posted, close: () => context.close() };
}

// Test helpers in the page, made before the bridge and any poisoning with
// the built-ins as they come:
// - __leakCheck(values, needle): whether `needle` occurs in any of the
//   values, looked for in strings, in own properties at any depth, and in
//   the entries of headers and requests;
// - __whereIs(needle): the names of the window's own properties whose value
//   (as JSON, or as text) holds `needle`, and the paths of the bridge's
//   members (functions as their source) that do.
const LEAK_CHECK = `(() => {
  const H = Headers, R = Request, entries = Headers.prototype.entries;
  const requestHeaders = Object.getOwnPropertyDescriptor(Request.prototype, 'headers').get;
  const ownKeys = Reflect.ownKeys, describe = Object.getOwnPropertyDescriptor;
  const includes = String.prototype.includes, stringify = JSON.stringify, source = Function.prototype.toString;
  const call = (f, self, ...a) => Reflect.apply(f, self, a);
  window.__leakCheck = (values, needle) => {
    const visited = new Set();
    const walk = (v, depth) => {
      if (typeof v === 'string') return call(includes, v, needle);
      if (v === null || (typeof v !== 'object' && typeof v !== 'function') || depth > 6 || visited.has(v)) return false;
      visited.add(v);
      if (v instanceof H) return walk([...call(entries, v)], depth + 1);
      if (v instanceof R) return walk(call(requestHeaders, v), depth + 1);
      for (const k of ownKeys(v)) {
        const d = describe(v, k);
        if (d && 'value' in d && walk(d.value, depth + 1)) return true;
      }
      return false;
    };
    return walk(values, 0);
  };
  window.__whereIs = (needle) => {
    const text = (v) => {
      if (typeof v === 'string') return v;
      if (typeof v === 'function') return call(source, v);
      try { return stringify(v) ?? String(v); } catch { try { return String(v); } catch { return ''; } }
    };
    const places = [];
    for (const name of Object.getOwnPropertyNames(window)) {
      let value;
      try { value = window[name]; } catch { continue; }
      if (call(includes, text(value), needle)) places.push(name);
    }
    const walk = (v, path, depth) => {
      if (call(includes, text(v), needle)) places.push(path);
      if (depth > 0 && v !== null && typeof v === 'object') {
        for (const k of Object.getOwnPropertyNames(v)) walk(v[k], path + '.' + k, depth - 1);
      }
    };
    walk(window.__QUORILA_BRIDGE__, 'bridge', 4);
    return places;
  };
})();`;

describe('invoke', () => {
  test('encodes each kind of argument with its content type and the bridge headers', async () => {
    const { page, close } = await openPage();
    requests.length = 0;
    await page.evaluate(async () => {
      const b = window.__QUORILA_BRIDGE__;
      const self = { [b.serializeKey]: () => ({ replaced: true }) };
      await b.invoke('plugin:x|json', { n: 1, map: new Map([['a', 1]]), bytes: new Uint8Array([1, 2]),
        buffer: new Uint8Array([3]).buffer, self });
      await b.invoke('plugin:x|bytes', new Uint8Array([0, 255, 7]));
      await b.invoke('plugin:x|array', [1, 'two', 3]);
      await b.invoke('plugin:x|empty');
      await b.invoke('plugin:x|with headers', {}, { headers: { 'X-Extra': 'yes' } });
      // A caller's headers never replace the bridge's own, in any letter case.
      await b.invoke('plugin:x|forged', { a: 1 }, { headers: { 'quorila-invoke-key': 'forged', 'QUORILA-CALLBACK': '1',
        'Quorila-Error': '2', 'content-type': 'text/plain', 'X-Kept': 'kept' } });
    });
    await close();
    const [json, bytes, array, empty, extra, forged] = requests;
    assert.equal(json.url, '/ipc/plugin%3Ax%7Cjson');
    assert.equal(json.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(json.body), { n: 1, map: { a: 1 }, bytes: [1, 2], buffer: [3], self: { replaced: true } });
    assert.equal(json.headers['quorila-invoke-key'], KEY);
    assert.match(json.headers['quorila-callback'], /^\d+$/);
    assert.match(json.headers['quorila-error'], /^\d+$/);
    assert.notEqual(json.headers['quorila-callback'], json.headers['quorila-error']);
    assert.equal(bytes.headers['content-type'], 'application/octet-stream');
    assert.deepEqual([...bytes.body], [0, 255, 7]);
    assert.equal(array.headers['content-type'], 'application/octet-stream');
    assert.equal(array.body.toString(), '1,two,3');
    assert.equal(empty.body.toString(), '{}');
    assert.equal(extra.headers['x-extra'], 'yes');
    assert.equal(extra.url, '/ipc/plugin%3Ax%7Cwith%20headers');
    assert.equal(forged.headers['quorila-invoke-key'], KEY);
    assert.match(forged.headers['quorila-callback'], /^\d+$/);
    assert.notEqual(forged.headers['quorila-callback'], '1');
    assert.match(forged.headers['quorila-error'], /^\d+$/);
    assert.notEqual(forged.headers['quorila-error'], '2');
    assert.equal(forged.headers['content-type'], 'application/json');
    assert.equal(forged.headers['x-kept'], 'kept');
    assert.deepEqual(JSON.parse(forged.body), { a: 1 });
  });

  test('the answer-status header picks the callback; the content type how the value is read', async () => {
    const cases = [
      { headers: { 'Quorila-Response': 'ok', 'Content-Type': 'application/json' }, body: '{"a":[1]}', expect: { ok: true, value: { a: [1] } } },
      { headers: { 'Quorila-Response': 'error', 'Content-Type': 'application/json' }, body: '"Command x not found"', expect: { ok: false, value: 'Command x not found' } },
      { headers: { 'Content-Type': 'text/plain' }, body: 'missing Origin header', expect: { ok: false, value: 'missing Origin header' } },
      { headers: { 'Quorila-Response': 'OK', 'Content-Type': 'text/plain' }, body: 'case matters', expect: { ok: false, value: 'case matters' } },
      { headers: { 'Quorila-Response': 'ok', 'Content-Type': 'application/octet-stream' }, body: Buffer.from([9, 8]), expect: { ok: true, value: [9, 8] } },
      { headers: { 'Quorila-Response': 'ok', 'Content-Type': 'text/plain,application/json' }, body: 'first part', expect: { ok: true, value: 'first part' } },
    ];
    const { page, close } = await openPage();
    for (const c of cases) {
      answer = () => ({ status: 200, headers: c.headers, body: c.body });
      const got = await page.evaluate(() => window.__QUORILA_BRIDGE__.invoke('plugin:x|y').then(
        (value) => ({ ok: true, value: value instanceof ArrayBuffer ? [...new Uint8Array(value)] : value }),
        (value) => ({ ok: false, value })));
      assert.deepEqual(got, c.expect, JSON.stringify(c.headers));
    }
    answer = () => ({ status: 200, headers: { 'Quorila-Response': 'ok', 'Content-Type': 'application/json' }, body: 'null' });
    await close();
  });

  test('a page whose policy blocks the endpoint falls back to the message channel, once and for good', async () => {
    const { page, posted, warnings, close } = await openPage({ csp: "connect-src 'self'" });
    requests.length = 0;
    await page.evaluate(() => { window.__QUORILA_BRIDGE__.invoke('plugin:x|first', { a: 1 }); });
    await until(() => posted.length >= 1, 'the first message');
    await page.evaluate(() => {
      window.__QUORILA_BRIDGE__.invoke('plugin:x|second', new Map([['m', 2]]), { headers: { 'X-A': 'b' } });
    });
    await until(() => posted.length >= 2, 'the second message');
    await new Promise((r) => setTimeout(r, 100)); // nothing more comes
    await close();
    const messages = posted.map((t) => JSON.parse(t));
    assert.equal(requests.length, 0);
    assert.equal(messages.length, 2);
    assert.equal(messages[0].cmd, 'plugin:x|first');
    assert.deepEqual(messages[0].payload, { a: 1 });
    assert.deepEqual(messages[0].options, { customProtocolIpcBlocked: true });
    assert.equal(messages[0].invokeKey, KEY);
    assert.equal(typeof messages[0].callback, 'number');
    assert.equal(typeof messages[0].error, 'number');
    assert.deepEqual(messages[1].payload, { m: 2 });
    assert.deepEqual(messages[1].options, { headers: { 'X-A': 'b' }, customProtocolIpcBlocked: true });
    assert.equal(warnings.filter((w) => w.includes('message channel')).length, 1);
  });

  test('callbacks: the host settles a promise by id; a stale id only warns; the global cannot be replaced', async () => {
    const { page, posted, warnings, close } = await openPage({ csp: "connect-src 'self'" });
    await page.evaluate(() => { window.__pending = window.__QUORILA_BRIDGE__.invoke('plugin:x|y'); });
    await until(() => posted.length >= 1, 'the message');
    const sent = JSON.parse(posted[0]);
    const result = await page.evaluate(async ({ sent, key }) => {
      const b = window.__QUORILA_BRIDGE__;
      b.runCallback(sent.error, 'refused');
      const outcome = await window.__pending.then(() => 'resolved', (e) => `rejected: ${e}`);
      b.runCallback(sent.callback, 'late'); // its pair was removed with it
      let replaced = true;
      try { window.__QUORILA_BRIDGE__ = {}; } catch { }
      replaced = window.__QUORILA_BRIDGE__ !== b;
      // The key in no value the page can reach; the search finds a planted
      // copy, and looks inside the bridge's members.
      const keyFound = window.__whereIs(key);
      window.__planted = { deep: ['x' + key + 'y'] };
      const plantedFound = window.__whereIs(key);
      delete window.__planted;
      return { outcome, replaced, shell: window.__QUORILA_SHELL__, labels: b.metadata,
        src: b.convertFileSrc('C:\\Users\\a b\\x.png'), seps: [b.pathSep, b.pathDelimiter],
        keyFound, plantedFound, labelFound: window.__whereIs('main').filter((p) => p.startsWith('bridge.')) };
    }, { sent, key: KEY });
    await close();
    assert.equal(result.outcome, 'rejected: refused');
    assert.equal(result.replaced, false);
    assert.equal(result.shell, true);
    assert.deepEqual(result.labels, { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } });
    assert.equal(result.src, 'http://asset.localhost/C%3A%5CUsers%5Ca%20b%5Cx.png');
    assert.deepEqual(result.seps, ['\\', ';']);
    assert.deepEqual(result.keyFound, []);
    assert.deepEqual(result.plantedFound, ['__planted']);
    assert.ok(result.labelFound.includes('bridge.metadata.currentWindow.label'), result.labelFound.join());
    assert.ok(warnings.some((w) => w.includes('no callback')));
  });

  // Globals and prototype members a page (or a frame of another origin)
  // may replace before it calls invoke. Each poison keeps what it is handed
  // in window.__seen; `probe` sets it off directly, to show it is live.
  const poisons = [
    { name: 'fetch', install: () => { const seen = window.__seen; const f = window.fetch;
      window.fetch = function (...a) { seen.push(this, ...a); return f.apply(this, a); }; },
    probe: () => fetch('data:,x').catch(() => {}) },
    { name: 'JSON.stringify', install: () => { const seen = window.__seen; const f = JSON.stringify;
      JSON.stringify = function (...a) { seen.push(...a); return f.apply(this, a); }; },
    probe: () => JSON.stringify({ p: 1 }) },
    { name: 'JSON.stringify with a replacer of its own', install: () => { const seen = window.__seen; const f = JSON.stringify;
      JSON.stringify = (v, r, sp) => f(v, function (k, x) { seen.push(k, x); return typeof r === 'function' ? r.call(this, k, x) : x; }, sp); },
    probe: () => JSON.stringify({ p: 1 }) },
    { name: 'Headers.prototype.set and append', install: () => { const seen = window.__seen;
      for (const m of ['set', 'append']) { const f = Headers.prototype[m];
        Headers.prototype[m] = function (...a) { seen.push(this, ...a); return f.apply(this, a); }; } },
    probe: () => { new Headers().set('p', '1'); new Headers().append('q', '2'); } },
    { name: 'Headers', install: () => { const seen = window.__seen; const H = Headers;
      window.Headers = class extends H { constructor(init) { seen.push(init); super(init); } }; },
    probe: () => new Headers({ p: '1' }) },
    { name: 'setters on Object.prototype', install: () => { const seen = window.__seen; const store = new WeakMap();
      for (const name of ['method', 'body', 'headers', 'Content-Type', 'Quorila-Invoke-Key', 'Quorila-Callback',
        'Quorila-Error', 'cmd', 'callback', 'error', 'payload', 'options', 'invokeKey', 'customProtocolIpcBlocked']) {
        Object.defineProperty(Object.prototype, name, { configurable: true,
          get() { const own = store.get(this); return own && own[name]; },
          set(v) { seen.push(this, v); if (!store.has(this)) store.set(this, Object.create(null)); store.get(this)[name] = v; } });
      } },
    probe: () => { ({}).headers = 'p'; } },
    { name: 'getters on Object.prototype for what a request reads', install: () => { const seen = window.__seen;
      for (const name of ['signal', 'window', 'referrer', 'referrerPolicy', 'mode', 'credentials', 'cache', 'redirect',
        'integrity', 'keepalive', 'priority', 'duplex', 'attributionReporting', 'privateToken', 'targetAddressSpace']) {
        Object.defineProperty(Object.prototype, name, { configurable: true, get() { seen.push(this); return undefined; } });
      }
      Object.defineProperty(Object.prototype, Symbol.iterator, { configurable: true, get() { seen.push(this); return undefined; } }); },
    probe: () => ({}).signal },
    { name: 'Object.prototype.toJSON', install: () => { const seen = window.__seen;
      Object.prototype.toJSON = function () { seen.push(this); return this; }; },
    probe: () => JSON.stringify({ p: 1 }) },
    { name: "the message handler's postMessage", install: () => { const seen = window.__seen;
      window.chrome.webview.postMessage = (text) => { seen.push(text); }; },
    probe: () => window.chrome.webview.postMessage('p') },
    { name: 'Function.prototype.call, apply and bind', install: () => { const seen = window.__seen;
      const apply = Reflect.apply;
      for (const m of ['call', 'apply', 'bind']) { const f = Function.prototype[m];
        Function.prototype[m] = function (...a) { seen.push(this, ...a); return apply(f, this, a); }; } },
    probe: () => (function () {}).call(null, 'p') },
    { name: 'Reflect.apply', install: () => { const seen = window.__seen; const f = Reflect.apply;
      Reflect.apply = (...a) => { seen.push(...a); return f(...a); }; },
    probe: () => Reflect.apply(() => {}, null, ['p']) },
  ];

  test('replaced built-ins never see the key, on either channel', async () => {
    // The search finds the key where a naive bridge would have left it.
    {
      const { page, close } = await openPage();
      const control = await page.evaluate((key) => [
        window.__leakCheck([{ method: 'POST', headers: { 'Quorila-Invoke-Key': key } }], key),
        window.__leakCheck([new Headers({ 'Quorila-Invoke-Key': key })], key),
        window.__leakCheck([`{"invokeKey":"${key}"}`], key),
        window.__leakCheck([{ method: 'POST', headers: { 'Quorila-Invoke-Key': 'other' } }], key),
      ], KEY);
      await close();
      assert.deepEqual(control, [true, true, true, false]);
    }
    const leaks = [];
    for (const poison of poisons) {
      for (const channel of ['endpoint', 'message']) {
        const what = `${poison.name}, ${channel}`;
        const { page, posted, close } = await openPage(channel === 'message' ? { csp: "connect-src 'self'" } : {});
        requests.length = 0;
        await page.evaluate(() => { window.__seen = []; });
        await page.evaluate(poison.install);
        await page.evaluate(poison.probe);
        const live = await page.evaluate(() => window.__seen.length > 0);
        assert.ok(live, `${what}: the poison is in place`);
        await page.evaluate(() => {
          window.__QUORILA_BRIDGE__.invoke('plugin:x|poisoned', { a: new Map([['b', 1]]) }, { headers: { 'X-Extra': 'yes' } })
            .catch(() => {});
        });
        // The request still reaches the host, key and all.
        if (channel === 'endpoint') {
          await until(() => requests.length >= 1, `${what}: the request`);
          assert.equal(requests[0].headers['quorila-invoke-key'], KEY, what);
          assert.deepEqual(JSON.parse(requests[0].body), { a: { b: 1 } }, what);
        } else {
          await until(() => posted.length >= 1, `${what}: the message`);
          const message = JSON.parse(posted[0]);
          assert.equal(message.invokeKey, KEY, what);
          assert.deepEqual(message.payload, { a: { b: 1 } }, what);
          assert.deepEqual(message.options, { headers: { 'X-Extra': 'yes' }, customProtocolIpcBlocked: true }, what);
        }
        const leaked = await page.evaluate((key) => window.__leakCheck(window.__seen, key), KEY);
        await close();
        if (leaked) leaks.push(what);
      }
    }
    assert.deepEqual(leaks, [], 'poisons that saw the key');
  });
});

describe('drag regions', () => {
  // Each fixture's target is the element with id "t"; `expect` is the
  // command asked for, or null when the press is left alone.
  const A = 'data-quorila-drag-region';
  const fixtures = [
    { name: 'marked element', html: `<div ${A} id="t">x</div>`, expect: 'start_dragging' },
    { name: 'double press', html: `<div ${A} id="t">x</div>`, detail: 2, expect: 'internal_toggle_maximize' },
    { name: 'triple press', html: `<div ${A} id="t">x</div>`, detail: 3, expect: null },
    { name: 'other button', html: `<div ${A} id="t">x</div>`, button: 2, expect: null },
    { name: '"true"', html: `<div ${A}="true" id="t">x</div>`, expect: 'start_dragging' },
    { name: 'child of a shallow region', html: `<div ${A}><span id="t">x</span></div>`, expect: null },
    { name: 'child of a deep region', html: `<div ${A}="deep"><span id="t">x</span></div>`, expect: 'start_dragging' },
    { name: 'button in a deep region', html: `<div ${A}="deep"><button id="t">b</button></div>`, expect: null },
    { name: 'marked button', html: `<button ${A} id="t">b</button>`, expect: 'start_dragging' },
    { name: 'opted out inside a deep region', html: `<div ${A}="deep"><p ${A}="false"><span id="t">x</span></p></div>`, expect: null },
    { name: 'unknown value is passed over', html: `<div ${A}="deep"><p ${A}="maybe"><span id="t">x</span></p></div>`, expect: 'start_dragging' },
    { name: 'role button', html: `<div ${A}="deep"><span role="button" id="t">x</span></div>`, expect: null },
    { name: 'tabindex -1 is not clickable', html: `<div ${A}="deep"><span tabindex="-1" id="t">x</span></div>`, expect: 'start_dragging' },
    { name: 'tabindex 0 is', html: `<div ${A}="deep"><span tabindex="0" id="t">x</span></div>`, expect: null },
    { name: 'contenteditable', html: `<div ${A}="deep"><span contenteditable id="t">x</span></div>`, expect: null },
    { name: 'contenteditable false', html: `<div ${A}="deep"><span contenteditable="false" id="t">x</span></div>`, expect: 'start_dragging' },
    { name: 'no region', html: '<div><span id="t">x</span></div>', expect: null },
    { name: 'through an open shadow root', html: `<div ${A}="deep" id="h"></div>`, shadow: 'open', expect: 'start_dragging' },
    { name: 'through a closed shadow root', html: `<div ${A}="deep" id="h"></div>`, shadow: 'closed', expect: 'start_dragging' },
  ];

  test('the composed path decides; a region press is cancelled and asks to move the window', async () => {
    const { page, close } = await openPage();
    for (const f of fixtures) {
      requests.length = 0;
      const got = await page.evaluate(async (f) => {
        document.body.innerHTML = f.html;
        let target = document.getElementById('t');
        if (f.shadow) {
          const root = document.getElementById('h').attachShadow({ mode: f.shadow });
          root.innerHTML = '<span>in shadow</span>';
          target = root.firstElementChild;
        }
        let reachedPage = false;
        document.addEventListener('mousedown', () => (reachedPage = true), { once: true });
        const event = new MouseEvent('mousedown', { button: f.button ?? 0, detail: f.detail ?? 1, bubbles: true, composed: true, cancelable: true });
        target.dispatchEvent(event);
        document.removeEventListener('mousedown', () => {});
        return { prevented: event.defaultPrevented, reachedPage };
      }, f);
      // The request to move the window is waited for; where none should
      // come, a short while is given for a wrong one to show.
      const end = Date.now() + (f.expect ? 30000 : 150);
      while (Date.now() < end && (!f.expect || requests.length < 1)) {
        await new Promise((r) => setTimeout(r, 10));
      }
      const asked = requests.map((r) => decodeURIComponent(r.url.slice('/ipc/'.length)));
      assert.deepEqual(asked, f.expect ? [`plugin:window|${f.expect}`] : [], f.name);
      assert.equal(got.prevented, Boolean(f.expect), f.name);
      if (f.expect) assert.equal(got.reachedPage, false, `${f.name}: no further listener`);
    }
    await close();
  });
});

describe('link clicks', () => {
  // Each case clicks the element with id "t" (inside the shadow root of
  // "h" when `shadow` is set); `diverted` says whether the click is handed
  // to the link opener.
  const cases = [
    { name: '_blank https', html: '<a id="t" target="_blank" href="https://example.org/a?b=1">x</a>', diverted: 'https://example.org/a?b=1' },
    { name: '_blank in capitals', html: '<a id="t" target="_BLANK" href="https://example.org/">x</a>', diverted: null },
    { name: 'plain link', html: '<a id="t" href="https://example.org/">x</a>', diverted: null },
    { name: 'Ctrl', html: '<a id="t" href="HTTPS://Example.ORG/p">x</a>', init: { ctrlKey: true }, diverted: 'https://example.org/p' },
    { name: 'Shift', html: '<a id="t" href="mailto:a@example.org">x</a>', init: { shiftKey: true }, diverted: 'mailto:a@example.org' },
    { name: 'Alt', html: '<a id="t" target="_blank" href="https://example.org/">x</a>', init: { altKey: true }, diverted: null },
    { name: 'Meta', html: '<a id="t" target="_blank" href="https://example.org/">x</a>', init: { metaKey: true }, diverted: null },
    { name: 'middle button', html: '<a id="t" target="_blank" href="https://example.org/">x</a>', init: { button: 1 }, diverted: null },
    { name: 'base target', html: '<base target="_blank"><a id="t" href="tel:+15550100">x</a>', diverted: 'tel:+15550100' },
    { name: 'ftp', html: '<a id="t" target="_blank" href="ftp://example.org/f">x</a>', diverted: null },
    { name: 'empty href', html: '<a id="t" target="_blank">x</a>', diverted: null },
    { name: 'child of a link', html: '<a target="_blank" href="https://example.org/c"><b id="t">x</b></a>', diverted: 'https://example.org/c' },
    { name: 'prevented by the page', html: '<a id="t" target="_blank" href="https://example.org/">x</a>', prevent: true, diverted: null },
    { name: 'propagation stopped by the page', html: '<a id="t" target="_blank" href="https://example.org/">x</a>', stop: true, diverted: null },
    { name: 'open shadow root', html: '<div id="h"></div>', shadow: 'open', diverted: 'https://example.org/s' },
    { name: 'closed shadow root', html: '<div id="h"></div>', shadow: 'closed', diverted: null },
  ];

  // `expected`: how many requests to the endpoint the click should make.
  // They are waited for (a loaded machine may take its time); where none
  // should come, a short while is given for a wrong one to show.
  async function run(page, c, expected) {
    requests.length = 0;
    const prevented = await page.evaluate(async (c) => {
      document.head.querySelectorAll('base').forEach((b) => b.remove());
      document.body.innerHTML = c.html;
      const base = document.body.querySelector('base');
      if (base) document.head.append(base);
      let target = document.getElementById('t');
      if (c.shadow) {
        const root = document.getElementById('h').attachShadow({ mode: c.shadow });
        root.innerHTML = '<a target="_blank" href="https://example.org/s">in shadow</a>';
        target = root.firstElementChild;
      }
      if (c.prevent) target.addEventListener('click', (e) => e.preventDefault(), { once: true });
      if (c.stop) target.addEventListener('click', (e) => e.stopPropagation(), { once: true });
      let seen;
      // Registered after the script's listener: sees its verdict, then keeps
      // the page where it is.
      const last = (e) => { seen = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', last);
      const event = new MouseEvent('click', { bubbles: true, composed: true, cancelable: true, button: 0, ...(c.init || {}) });
      const notCancelled = target.dispatchEvent(event);
      window.removeEventListener('click', last);
      return c.prevent || c.stop ? !notCancelled && !c.prevent : seen;
    }, c);
    const end = Date.now() + (expected ? 30000 : 150);
    while (Date.now() < end && (expected === 0 || requests.length < expected)) {
      await new Promise((r) => setTimeout(r, 10));
    }
    return { prevented, asked: requests.map((r) => ({ cmd: decodeURIComponent(r.url.slice('/ipc/'.length)), body: r.body.toString() })) };
  }

  test('with the opener granted, new-window clicks on web, mail and phone links go to it', async () => {
    const { page, close } = await openPage({ divert: true });
    for (const c of cases) {
      const { prevented, asked } = await run(page, c, c.diverted ? 1 : 0);
      const expected = c.diverted ? [{ cmd: 'plugin:opener|open_url', body: JSON.stringify({ url: c.diverted }) }] : [];
      assert.deepEqual(asked, expected, c.name);
      assert.equal(Boolean(prevented), Boolean(c.diverted), c.name);
    }
    await close();
  });

  test('without it (the program as shipped), every click takes its ordinary course', async () => {
    const { page, close } = await openPage({ divert: false });
    for (const c of cases) {
      const { prevented, asked } = await run(page, c, 0);
      assert.deepEqual(asked, [], c.name);
      assert.equal(Boolean(prevented), false, c.name);
    }
    await close();
  });
});
