// The connecting page reaches a service whatever security headers its pages
// send. The engine hides a no-cors answer that is marked for the service's
// own origin from the page as a network error; the program then asks the
// service itself, on the engine's network stack, and the page moves on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { html, reportingPage, start, SERVICE_HOST, OTHER_URL } from './service.mjs';
import { sleep, waitFor, xdotool, tryAgainButton } from './lib.mjs';

const headerCases = [
  { what: 'Cross-Origin-Resource-Policy: same-origin', headers: { 'Cross-Origin-Resource-Policy': 'same-origin' }, host: true },
  { what: 'Cross-Origin-Opener-Policy: same-origin', headers: { 'Cross-Origin-Opener-Policy': 'same-origin' } },
  { what: 'Cross-Origin-Embedder-Policy: require-corp', headers: { 'Cross-Origin-Embedder-Policy': 'require-corp' } },
  { what: 'X-Frame-Options: DENY', headers: { 'X-Frame-Options': 'DENY' } },
  {
    what: 'a strict Content-Security-Policy',
    headers: { 'Content-Security-Policy': "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'" },
  },
  {
    what: 'all of them at once',
    headers: {
      'Cross-Origin-Resource-Policy': 'same-origin', 'Cross-Origin-Opener-Policy': 'same-origin',
      'Cross-Origin-Embedder-Policy': 'require-corp', 'X-Frame-Options': 'DENY',
      'Content-Security-Policy': "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'",
    },
    host: true,
  },
];

for (const c of headerCases) {
  test(`a service whose pages send ${c.what} is reached and shown`, async (t) => {
    const { service, report, recorder } = await start(t, {
      [`${SERVICE_HOST} /`]: (req, res) => html(res, reportingPage('Service'), 200, c.headers),
    });
    const seen = await report('Service');
    assert.equal(seen.app, 'undefined');
    assert.deepEqual(recorder.opened(), []);

    // The page's own request, the host's when the engine hid the answer
    // from the page, then the window's navigation.
    const asked = service.requests.filter((r) => r.host === SERVICE_HOST && r.path === '/');
    const kinds = asked.map((r) => r.headers['sec-fetch-mode'] ?? 'host');
    assert.deepEqual(kinds, c.host ? ['no-cors', 'host', 'navigate'] : ['no-cors', 'navigate']);
    for (const r of asked.filter((r) => !r.headers['sec-fetch-mode'])) {
      assert.equal(r.method, 'GET');
      assert.equal(r.headers.cookie, undefined, 'the host sends no cookies');
    }
  });
}

// The service's address redirects to another site while the window connects:
// the guard hands that site to the system, once; the window shows the
// failure text and "Try again" and probes no more by itself (each probe would
// open the site again); "Try again" probes again.
test('a redirect off the service while connecting: handed on once, then "Try again"', async (t) => {
  const { screen, service, recorder } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => {
      res.writeHead(302, { Location: OTHER_URL, 'Cache-Control': 'no-store' });
      res.end();
    },
  });
  await waitFor(() => recorder.opened().length > 0, { what: 'the other site handed to the system', timeout: 30000 });
  const button = await waitFor(() => tryAgainButton(screen, 'redirected'), { what: '"Try again"', timeout: 20000 });
  const asked = () => service.requests.filter((r) => r.host === SERVICE_HOST && r.path === '/').length;
  const before = asked();
  await sleep(15000); // longer than the page's automatic retry (10 s)
  assert.equal(asked(), before, 'no probe by itself');
  assert.deepEqual(recorder.opened(), [OTHER_URL], 'handed on exactly once');

  await xdotool(screen.display, 'mousemove', String(button.x), String(button.y));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => asked() > before, { what: 'the probe of "Try again"' });
});
