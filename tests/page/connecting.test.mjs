// Browser tests of the connecting page (dist/index.html) in headless Chromium.
//
// The page is served from a loopback server; window.__APP__ is defined by an
// init script, as the host's start-up script does. The "service" in each case
// is another loopback server (or a closed port). Timers are driven by
// Playwright's clock, never by real waiting: the clock is installed and
// paused before the page loads, so the page's 6000 ms fetch deadline
// (AbortSignal.timeout) and its 10000 ms retry only move when a test calls
// runFor().
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE = await readFile(path.join(here, '..', '..', 'dist', 'index.html'));
const FAILURE = (name) => `Can't reach ${name}. Check your internet connection.`;
const CONNECTING = 'Connecting\u2026';
const CASE_TIMEOUT = 90_000;

// --- loopback servers -------------------------------------------------------

// Starts `server` on 127.0.0.1 at a random port; returns its base URL and a
// close() that also drops open connections.
async function listen(server) {
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  return { url, server, close };
}

// The host's own requests (see `host` below) carry this header, so that a
// service can count the page's requests and the host's apart.
const HOST_MARK = 'x-test-host-probe';

// A service that answers every request with `status`, recording requests.
async function answeringService(status, headers = {}) {
  const requests = [];
  const hostRequests = [];
  const srv = await listen(
    http.createServer((req, res) => {
      // The browser's own request for the service page's icon, which may
      // or may not have come by the time a test counts, is not the page's.
      if (req.url === '/favicon.ico') {
        res.writeHead(404);
        res.end();
        return;
      }
      (req.headers[HOST_MARK] ? hostRequests : requests).push({ method: req.method, url: req.url, headers: req.headers });
      res.writeHead(status, { 'Content-Type': 'text/plain', ...headers });
      res.end(`service answered ${status}`);
    }),
  );
  return { ...srv, requests, hostRequests };
}

// A service that reads each request and then drops the connection without an
// answer: a network error the page sees at once, countable here.
async function droppingService() {
  const requests = [];
  const hostRequests = [];
  const srv = await listen(
    http.createServer((req) => {
      (req.headers[HOST_MARK] ? hostRequests : requests).push(req.url);
      req.socket.destroy();
    }),
  );
  return { ...srv, requests, hostRequests };
}

// A service that accepts connections and never answers.
async function hangingService() {
  const requests = [];
  const hostRequests = [];
  const srv = await listen(http.createServer((req) => (req.headers[HOST_MARK] ? hostRequests : requests).push(req.url)));
  return { ...srv, requests, hostRequests };
}

// The URL of a port on which nothing listens.
async function closedPortUrl() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return `http://127.0.0.1:${port}/`;
}

// --- browser and page helpers ----------------------------------------------

let browser;
let local; // serves the connecting page at "/", a plain page at "/start" and the host's probe

// The program's side of the probe at "/service-probe": it asks the service
// of the current case itself and answers 204 once the service has answered,
// whatever its status; it fails the request (drops the connection) when the
// service cannot be reached. `mode` stands in for other hosts: 'error'
// answers 500 (as a host that cannot fail a request does), 'hang' never
// answers.
const host = { service: null, mode: 'ask', asked: 0 };

function hostProbe(req, res) {
  host.asked += 1;
  if (host.mode === 'hang') return;
  if (host.mode === 'error') {
    res.writeHead(500, { 'Content-Type': 'text/plain' });
    res.end('The request was not answered.');
    return;
  }
  const ask = http.get(host.service, { headers: { [HOST_MARK]: '1' }, timeout: 6000 }, (answer) => {
    answer.resume();
    res.writeHead(204, { 'Cache-Control': 'no-store' });
    res.end();
  });
  ask.on('timeout', () => ask.destroy());
  // A failed request, as the engine reports one the host did not answer:
  // not an HTTP answer at all (a dropped connection would make the browser
  // send the request again on a fresh one).
  ask.on('error', () => req.socket.end('not an answer\r\n\r\n'));
}

before(async () => {
  local = await listen(
    http.createServer((req, res) => {
      if (req.url === '/service-probe') return hostProbe(req, res);
      if (req.url === '/start') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end('<!DOCTYPE html><title>start</title><p>start');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(PAGE);
    }),
  );
  // launch() starts Chromium on a fresh temporary profile that it removes on
  // close; each case then opens its own context, so no cache or history
  // carries over from one case to another.
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: CASE_TIMEOUT,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await local?.close();
});

// Opens the connecting page in a fresh context. `app` becomes window.__APP__
// (left undefined when null). Playwright's clock is installed and paused
// before the page loads.
async function openPage(app, fragment = '', hostMode = 'ask') {
  Object.assign(host, { service: app?.url ?? null, mode: hostMode, asked: 0 });
  const context = await browser.newContext();
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  if (app) await page.addInitScript((a) => (window.__APP__ = a), app);
  await page.clock.install({ time: 1_000_000 });
  await page.clock.pauseAt(1_001_000);
  await page.goto(local.url + fragment, { waitUntil: 'load' });
  return { context, page };
}

// Reads what the user sees: heading, message, and the button: 'hidden', or
// when shown, the display value the script gave it (as a flex item it is
// laid out as a block either way).
async function view(page) {
  return page.evaluate(() => {
    const b = document.getElementById('b');
    return {
      heading: document.getElementById('n').textContent,
      message: document.getElementById('m').textContent,
      button: b.checkVisibility() ? b.style.display : 'hidden',
    };
  });
}

// Polls `check` (real time, bounded) until it returns true.
async function until(what, check, timeout = 15_000, state = () => '') {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}${state()}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

async function untilView(page, expected) {
  let last;
  await until(`page to show ${JSON.stringify(expected)}`, async () => {
    last = await view(page);
    return Object.entries(expected).every(([k, v]) => last[k] === v);
  }, 15_000, () => `; it shows ${JSON.stringify(last)}`);
  return last;
}

// Lets the page run pending tasks (network answers, promise reactions) in
// real time without moving the paused clock.
const settle = () => new Promise((r) => setTimeout(r, 300));

// The contrast ratio (WCAG 2) of text in the CSS colour `fg` ("rgb(r, g, b)"
// or "rgba(r, g, b, a)"), drawn at `opacity` over the opaque colour `bg`.
function contrast(fg, bg, opacity = 1) {
  const parse = (css) => css.match(/\d+(\.\d+)?/g).map(Number);
  const [fr, fg_, fb, fa = 1] = parse(fg);
  const back = parse(bg).slice(0, 3);
  const alpha = fa * opacity;
  const seen = [fr, fg_, fb].map((c, i) => c * alpha + back[i] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(seen), luminance(back)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// --- cases ------------------------------------------------------------------

describe('connecting page', { timeout: CASE_TIMEOUT }, () => {
  test('document structure and styles as loaded', async () => {
    // Without window.__APP__ the script stops at its first line: nothing is
    // probed and the page stays as written, which is what is checked here.
    const { context, page } = await openPage(null);
    try {
      const doc = await page.evaluate(() => ({
        doctype: document.doctype?.name,
        mode: document.compatMode,
        charset: document.characterSet,
        title: document.title,
        head: [...document.head.children].map((e) =>
          [e.tagName.toLowerCase(), ...[...e.attributes].map((a) => `${a.name}=${a.value}`)].join(' '),
        ),
        body: [...document.body.children].map((e) => `${e.tagName.toLowerCase()}#${e.id}`),
      }));
      assert.deepEqual(doc, {
        doctype: 'html',
        mode: 'CSS1Compat',
        charset: 'UTF-8',
        title: 'Loading',
        head: ['meta charset=utf-8', 'meta name=color-scheme content=dark', 'title', 'style'],
        body: ['h1#n', 'p#m', 'button#b', 'script#'],
      });
      assert.deepEqual(await view(page), { heading: '', message: CONNECTING, button: 'hidden' });

      const styles = await page.evaluate(() => {
        const pick = (sel, props) => {
          const cs = getComputedStyle(document.querySelector(sel));
          return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
        };
        return {
          html: pick('html', ['background-color', 'margin-top']),
          body: pick('body', [
            'background-color', 'color', 'font-size', 'display', 'flex-direction',
            'align-items', 'justify-content', 'row-gap', 'text-align', 'padding-left', 'margin-top',
          ]),
          h1: pick('h1', ['color', 'font-size', 'margin-top']),
          p: pick('p', ['color', 'margin-top']),
          button: pick('button', [
            'background-color', 'color', 'border-top-width', 'border-top-left-radius',
            'padding-top', 'padding-left', 'font-weight', 'font-size', 'cursor',
          ]),
          bodyFillsWindow: document.body.getBoundingClientRect().height === window.innerHeight,
        };
      });
      assert.deepEqual(styles, {
        html: { 'background-color': 'rgb(24, 28, 37)', 'margin-top': '0px' },
        body: {
          'background-color': 'rgb(24, 28, 37)',
          color: 'rgb(236, 238, 244)',
          'font-size': '16px',
          display: 'flex',
          'flex-direction': 'column',
          'align-items': 'center',
          'justify-content': 'center',
          'row-gap': '14px',
          'text-align': 'center',
          'padding-left': '20px',
          'margin-top': '0px',
        },
        h1: { color: 'rgb(255, 122, 92)', 'font-size': '28px', 'margin-top': '0px' },
        p: { color: 'rgb(167, 175, 192)', 'margin-top': '0px' },
        button: {
          'background-color': 'rgb(255, 90, 54)',
          color: 'rgb(20, 16, 14)',
          'border-top-width': '0px',
          'border-top-left-radius': '8px',
          'padding-top': '10px',
          'padding-left': '20px',
          'font-weight': '600',
          'font-size': '16px',
          cursor: 'pointer',
        },
        bodyFillsWindow: true,
      });
    } finally {
      await context.close();
    }
  });

  // What those styles make of the page for the user, with the failure text
  // and "Try again" showing (the page's fullest state), in the smallest
  // window the program allows and in its default one: every text readable
  // against what is behind it (a contrast of at least 4.5:1, WCAG AA),
  // heading, text and button centred one above the other, nothing cut off
  // and nothing to scroll.
  test('readable, centred and whole in the smallest and the default window', async () => {
    const url = await closedPortUrl();
    for (const size of [{ width: 360, height: 480 }, { width: 1200, height: 800 }]) {
      const { context, page } = await openPage({ name: 'Quorila', url });
      try {
        await page.setViewportSize(size);
        await untilView(page, { heading: 'Quorila', message: FAILURE('Quorila'), button: 'inline-block' });
        const seen = await page.evaluate(() => {
          const bodyBackground = getComputedStyle(document.body).backgroundColor;
          const describe = (sel) => {
            const e = document.querySelector(sel);
            const cs = getComputedStyle(e);
            const r = e.getBoundingClientRect();
            const own = cs.backgroundColor;
            return {
              color: cs.color,
              opacity: Number(cs.opacity),
              background: own === 'rgba(0, 0, 0, 0)' ? bodyBackground : own,
              left: r.left, right: r.right, top: r.top, bottom: r.bottom,
              cut: e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight,
            };
          };
          return {
            width: innerWidth,
            height: innerHeight,
            scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
            parts: { heading: describe('h1'), text: describe('p'), button: describe('button') },
          };
        });
        const where = `${size.width}x${size.height}`;
        assert.deepEqual(seen.scroll, [seen.width, seen.height], `${where}: nothing to scroll`);
        for (const [name, part] of Object.entries(seen.parts)) {
          assert.ok(contrast(part.color, part.background, part.opacity) >= 4.5,
            `${where}: ${name} readable (${part.color} at opacity ${part.opacity} on ${part.background})`);
          assert.ok(Math.abs((part.left + part.right) / 2 - seen.width / 2) <= 1, `${where}: ${name} centred`);
          assert.ok(part.left >= 0 && part.right <= seen.width && part.top >= 0 && part.bottom <= seen.height,
            `${where}: ${name} inside the window`);
          assert.equal(part.cut, false, `${where}: ${name} not cut off`);
        }
        const { heading, text, button } = seen.parts;
        assert.ok(heading.bottom <= text.top && text.bottom <= button.top, `${where}: one above the other`);
        assert.ok(Math.abs(heading.top - (seen.height - button.bottom)) <= 2, `${where}: centred vertically`);
      } finally {
        await context.close();
      }
    }
  });

  test('any answer, even 503, replaces the page with the service', async () => {
    const service = await answeringService(503);
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      Object.assign(host, { service: service.url, mode: 'ask', asked: 0 });
      await page.addInitScript((a) => (window.__APP__ = a), { name: 'Quorila', url: service.url });
      await page.goto(`${local.url}start`);
      const historyAtStart = await page.evaluate(() => history.length);
      await page.goto(local.url);
      await page.waitForURL(service.url);
      assert.match(await page.textContent('body'), /service answered 503/);

      // The probe is a plain no-cors GET; the second request for the address
      // is the navigation (the stand-in leaves out the browser's /favicon.ico).
      const asked = service.requests.filter((r) => r.url === '/');
      assert.equal(asked.length, 2);
      const [probe, nav] = asked;
      assert.deepEqual(
        [probe.method, probe.headers['sec-fetch-mode'], probe.headers['sec-fetch-dest'], probe.headers['content-length']],
        ['GET', 'no-cors', 'empty', undefined],
      );
      assert.deepEqual([nav.method, nav.headers['sec-fetch-mode']], ['GET', 'navigate']);
      assert.equal(host.asked, 0, 'the page reached the service itself: the host is not asked');

      // The connecting page was replaced, not stacked: the history grew by
      // one entry since the start page, and going back skips it.
      await page.goBack();
      assert.equal(page.url(), `${local.url}start`);
      assert.equal(await page.evaluate(() => history.length), historyAtStart + 1);
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('a service that keeps its answers to its own origin is reached through the host', async () => {
    // The engine turns such an answer to the page's no-cors request into a
    // network error; the host's own request sees the answer.
    const service = await answeringService(200, { 'Cross-Origin-Resource-Policy': 'same-origin' });
    const { context, page } = await openPage({ name: 'Quorila', url: service.url });
    try {
      await until('the service page', () => page.url() === service.url);
      assert.match(await page.textContent('body'), /service answered 200/);
      assert.equal(host.asked, 1);
      assert.equal(service.hostRequests.length, 1);
      // The page's own probe, then the navigation.
      assert.deepEqual(service.requests.map((r) => r.headers['sec-fetch-mode']), ['no-cors', 'navigate']);
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('the host has what is left of the 6000 ms, and an error answer from it is a failure', async () => {
    const service = await droppingService();
    // A host that never answers: the page gives up when its 6000 ms are up,
    // counted from the start of its own request.
    let { context, page } = await openPage({ name: 'Quorila', url: service.url }, '', 'hang');
    try {
      await until('the host to be asked', () => host.asked === 1);
      await page.clock.runFor(5_999);
      await settle();
      assert.deepEqual(await view(page), { heading: 'Quorila', message: CONNECTING, button: 'hidden' });
      await page.clock.runFor(1);
      await untilView(page, { message: FAILURE('Quorila'), button: 'inline-block' });
    } finally {
      await context.close();
    }
    // A host that answers with an error status instead of failing.
    ({ context, page } = await openPage({ name: 'Quorila', url: service.url }, '', 'error'));
    try {
      await untilView(page, { message: FAILURE('Quorila'), button: 'inline-block' });
      assert.equal(host.asked, 1);
      assert.equal(page.url(), local.url);
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('a refused connection shows the failure at once', async () => {
    const url = await closedPortUrl();
    const { context, page } = await openPage({ name: 'Quorila', url });
    try {
      // The clock is paused: only the network answer moves the page on.
      await untilView(page, { heading: 'Quorila', message: FAILURE('Quorila'), button: 'inline-block' });
      assert.equal(page.url(), local.url);
      assert.equal(host.asked, 1, 'the host was asked too, and could not reach it either');
    } finally {
      await context.close();
    }
  });

  test('a service that never answers is given up after 6000 ms', async () => {
    const service = await hangingService();
    const { context, page } = await openPage({ name: 'Quorila', url: service.url });
    try {
      await until('the probe to reach the service', () => service.requests.length === 1);
      await page.clock.runFor(5_999);
      await settle();
      assert.deepEqual(await view(page), { heading: 'Quorila', message: CONNECTING, button: 'hidden' });

      await page.clock.runFor(1);
      await untilView(page, { message: FAILURE('Quorila'), button: 'inline-block' });
      assert.equal(service.requests.length, 1);
      assert.equal(page.url(), local.url);
      assert.equal(host.asked, 0, 'no time is left to ask the host');
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('opened at #halted it waits for "Try again" without probing', async () => {
    const service = await answeringService(200);
    const { context, page } = await openPage({ name: 'Quorila', url: service.url }, '#halted');
    try {
      await untilView(page, { heading: 'Quorila', message: FAILURE('Quorila'), button: 'inline-block' });
      await page.clock.runFor(60_000);
      await settle();
      assert.equal(service.requests.length, 0, 'no probe and no automatic retry');

      await page.click('#b');
      await until('the service page', () => page.url() === service.url);
      assert.equal(service.requests.length, 2, 'the probe, then the navigation');
    } finally {
      await context.close();
      await service.close();
    }
  });

  // The host sends the page to "#halted" (the service's address led to
  // another site): from any state, it waits for the user, every time.
  test('sent to #halted it stops retrying until "Try again", each time', async () => {
    const service = await droppingService();
    const { context, page } = await openPage({ name: 'Quorila', url: service.url });
    const halted = { message: FAILURE('Quorila'), button: 'inline-block' };
    try {
      await untilView(page, halted);
      assert.equal(service.requests.length, 1);
      for (let round = 1; round <= 2; round++) {
        await page.evaluate(() => { location.hash = '#halted'; });
        await untilView(page, halted);
        await page.clock.runFor(60_000);
        await settle();
        assert.equal(service.requests.length, round, `round ${round}: no automatic retry`);
        await page.click('#b');
        await until('the probe of "Try again"', () => service.requests.length === round + 1);
        await untilView(page, halted);
        assert.equal(new URL(page.url()).hash, '', 'the probe leaves "#halted"');
      }
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('retries every 10000 ms, and "Try again" replaces the pending retry', async () => {
    const service = await droppingService();
    const { context, page } = await openPage({ name: 'Quorila', url: service.url });
    const failed = { message: FAILURE('Quorila'), button: 'inline-block' };
    try {
      await untilView(page, failed);
      assert.equal(service.requests.length, 1);

      // The retry waits its full 10000 ms.
      await page.clock.runFor(9_999);
      await settle();
      assert.equal(service.requests.length, 1);
      await page.clock.runFor(1);
      await until('the retry', () => service.requests.length === 2);
      await untilView(page, failed);

      // A click 4000 ms into the next wait probes at once and restarts the
      // wait from its own failure; the earlier retry never fires.
      await page.clock.runFor(4_000);
      await page.click('#b');
      await until('the probe from the click', () => service.requests.length === 3);
      await untilView(page, failed);
      await page.clock.runFor(9_999);
      await settle();
      assert.equal(service.requests.length, 3);
      await page.clock.runFor(1);
      await until('the retry after the click', () => service.requests.length === 4);
      await untilView(page, failed);
      // Each failed try of the page's own asked the host once.
      await until('the host\'s fourth request', () => service.hostRequests.length === 4);
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('while a probe is under way the page shows it is connecting', async () => {
    // First probe fails against a hanging service; "Try again" starts a new
    // one, during which the message and hidden button come back.
    const service = await hangingService();
    const { context, page } = await openPage({ name: 'Quorila', url: service.url });
    try {
      await until('the first probe', () => service.requests.length === 1);
      await page.clock.runFor(6_000);
      await untilView(page, { message: FAILURE('Quorila'), button: 'inline-block' });
      await page.click('#b');
      await until('the second probe', () => service.requests.length === 2);
      assert.deepEqual(await view(page), { heading: 'Quorila', message: CONNECTING, button: 'hidden' });
    } finally {
      await context.close();
      await service.close();
    }
  });

  test('the product name is shown as text, never as markup', async () => {
    const url = await closedPortUrl();
    for (const name of ['<b>x</b>', 'R&amp;D', '<img src=x onerror="document.title=1">']) {
      const { context, page } = await openPage({ name, url });
      try {
        await untilView(page, { heading: name, message: FAILURE(name), button: 'inline-block' });
        const elements = await page.evaluate(() => ({
          heading: document.getElementById('n').children.length,
          message: document.getElementById('m').children.length,
          title: document.title,
        }));
        assert.deepEqual(elements, { heading: 0, message: 0, title: 'Loading' }, name);
      } finally {
        await context.close();
      }
    }
  });

  test('a cached copy of the service does not count as reaching it', async () => {
    const service = await answeringService(200, { 'Cache-Control': 'public, max-age=31536000, immutable' });
    const context = await browser.newContext();
    try {
      const visit = await context.newPage();
      await visit.goto(service.url);
      await service.close();

      // The copy is in this context's cache: an ordinary fetch from the same
      // site is answered from it although the service is gone.
      await visit.goto(`${local.url}start`);
      const fromCache = await visit.evaluate(
        (u) => fetch(u, { mode: 'no-cors' }).then(() => 'answered', () => 'failed'),
        service.url,
      );
      assert.equal(fromCache, 'answered');

      const page = await context.newPage();
      Object.assign(host, { service: service.url, mode: 'ask', asked: 0 });
      await page.addInitScript((a) => (window.__APP__ = a), { name: 'Quorila', url: service.url });
      await page.goto(local.url);
      await untilView(page, { message: FAILURE('Quorila'), button: 'inline-block' });
      assert.equal(page.url(), local.url);
    } finally {
      await context.close();
      await service.close();
    }
  });
});
