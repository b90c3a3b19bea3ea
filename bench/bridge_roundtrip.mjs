// Round trip of the command bridge in the real Linux program: a service
// page sends 1000 requests one after another (each refused, as every
// request is with the compiled-in tables) and times each from invoke() to
// the settled promise, through the custom scheme and, on a page whose
// policy blocks it, through the message channel.
// Timings are taken in the page with its clock.
//
// usage: node bench/bridge_roundtrip.mjs [COUNT]   (needs the linux-e2e build
// and root, like the end-to-end tests)
import { startDisplay, launch, waitFor } from '../tests/e2e/lib.mjs';
import { makeTrust, startService, reportingPage, html, SERVICE_HOST } from '../tests/e2e/service.mjs';

const count = Number(process.argv[2] ?? 1000);
const program = process.env.QUORILA_E2E_PROGRAM ?? 'build/e2e/src/main/quorila';
const trust = makeTrust();

const page = (csp) => (req, res) =>
  html(res, reportingPage('Service', '', `
    (async () => {
      const b = window.__QUORILA_BRIDGE__;
      for (let i = 0; i < 20; i++) await b.invoke('plugin:app|version').catch(() => {});
      const times = [];
      const start = performance.now();
      for (let i = 0; i < ${count}; i++) {
        const t0 = performance.now();
        await b.invoke('plugin:app|version').catch(() => {});
        times.push(performance.now() - t0);
      }
      report({ page: 'times', times, total: performance.now() - start });
    })();`), 200, csp ? { 'Content-Security-Policy': csp } : {});

async function measure(csp) {
  const screen = await startDisplay();
  const service = await startService(trust, { [`${SERVICE_HOST} /`]: page(csp) });
  const app = launch(screen.display, { program, wrapper: trust.wrapper });
  try {
    const { times, total } = await waitFor(() => service.reports.find((r) => r.page === 'times'),
      { timeout: 120000, what: 'the timings' });
    return { times: times.sort((a, b) => a - b), total };
  } finally {
    await app.kill();
    await service.stop();
    await screen.stop();
  }
}

const at = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
for (const [name, csp] of [['custom scheme', null], ['message channel', "connect-src 'self'"]]) {
  const { times, total } = await measure(csp);
  // The engine's clock has a resolution of 1 ms: the mean comes from the
  // whole run, the quantiles from the single timings.
  console.log(`${name}: ${times.length} refused invokes, mean ${(total / times.length).toFixed(3)} ms, ` +
    `median ${at(times, 0.5).toFixed(0)} ms, p99 ${at(times, 0.99).toFixed(0)} ms, ` +
    `max ${times[times.length - 1].toFixed(0)} ms`);
}
