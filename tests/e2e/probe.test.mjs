// The connecting page reaches a service whatever security headers its pages
// send. The engine hides a no-cors answer that is marked for the service's
// own origin from the page as a network error; the program then asks the
// service itself, on the engine's network stack, and the page moves on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { html, reportingPage, start, SERVICE_HOST } from './service.mjs';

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
