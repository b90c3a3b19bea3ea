// Start-up time of the real Linux program: from exec to the connecting page's
// first probe reaching the (loopback) service, which means the window exists,
// the local page was served, decompressed and parsed, and its script ran.
// Then to the service page's first request, after the page replaced itself.
//
// usage: node bench/startup.mjs [RUNS]   (needs the linux-e2e build and root,
// like the end-to-end tests)
import { startDisplay, launch } from '../tests/e2e/lib.mjs';
import { makeTrust, startService, SERVICE_HOST } from '../tests/e2e/service.mjs';

const runs = Number(process.argv[2] ?? 5);
const program = process.env.QUORILA_E2E_PROGRAM ?? 'build/e2e/src/main/quorila';
const trust = makeTrust();
const screen = await startDisplay();
const probe = [];
const page = [];
try {
  for (let i = 0; i < runs; i++) {
    const times = [];
    let started = 0;
    const service = await startService(trust, {
      [`${SERVICE_HOST} /`]: (req, res) => {
        times.push(performance.now() - started);
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end('<!DOCTYPE html><title>Service</title>');
      },
    });
    started = performance.now();
    const app = launch(screen.display, { program, wrapper: trust.wrapper });
    const end = Date.now() + 30000;
    while (times.length < 2 && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
    await app.kill();
    await service.stop();
    if (times.length < 2) throw new Error(`run ${i}: the service saw ${times.length} requests`);
    probe.push(times[0]);
    page.push(times[1]);
  }
} finally {
  await screen.stop();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
console.log(`runs: ${runs}`);
console.log(`exec -> first probe:        ${fmt(probe)}`);
console.log(`exec -> service page asked: ${fmt(page)}`);
