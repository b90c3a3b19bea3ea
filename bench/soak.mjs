// Memory of the real Linux program over a long session: the service page
// moves away and back CYCLES times and each time asks for a window that the
// program refuses (window.open of about:blank). The host process's resident
// set is read after the first 50 cycles and after all of them.
//
// usage: node bench/soak.mjs [CYCLES]   (needs the linux-e2e build and root,
// like the end-to-end tests)
import { readFileSync } from 'node:fs';
import { startDisplay, launch, waitFor, sleep, descendants } from '../tests/e2e/lib.mjs';
import { makeTrust, startService, html, SERVICE_HOST } from '../tests/e2e/service.mjs';

const cycles = Number(process.argv[2] ?? 500);
const early = Math.min(50, cycles);
const program = process.env.QUORILA_E2E_PROGRAM ?? 'build/e2e/src/main/quorila';

// The pid of the program itself among the launcher's descendants.
const programPid = (root) => descendants(root).find((p) => p.name === 'quorila')?.pid ?? null;

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const trust = makeTrust();
const screen = await startDisplay();
// The page pauses for 3 s after the first EARLY cycles, while the host's
// memory is read; the harness sees each cycle as the request for "/?n=N".
const service = await startService(trust, {
  [`${SERVICE_HOST} /`]: (req, res, url) => {
    const n = Number(url.searchParams.get('n') ?? 0);
    const pause = n === early ? 3000 : 10;
    html(res, `<!DOCTYPE html><title>cycle ${n}</title><script>
      window.open('about:blank');
      ${n < cycles ? `setTimeout(() => { location.href = '/away?n=${n}'; }, ${pause});` : ''}
      </script>`);
  },
  [`${SERVICE_HOST} /away`]: (req, res, url) => {
    const n = Number(url.searchParams.get('n'));
    html(res, `<!DOCTYPE html><script>location.href = '/?n=${n + 1}';</script>`);
  },
});
const app = launch(screen.display, { program, wrapper: trust.wrapper });
try {
  const pid = await waitFor(() => programPid(app.child.pid), { what: 'the program' });
  const at = async (n) => {
    await waitFor(() => service.requests.find((r) => r.path === '/' && r.search === `?n=${n}`),
      { what: `cycle ${n}`, timeout: 600000, interval: 20 });
    await sleep(1500);
    return rssKiB(pid);
  };
  const started = Date.now();
  const first = await at(early);
  const last = await at(cycles);
  const seconds = (Date.now() - started) / 1000;
  console.log(`cycles: ${cycles} (navigate away and back, plus one refused window.open each), ${seconds.toFixed(0)} s`);
  console.log(`host RSS after ${early}: ${(first / 1024).toFixed(1)} MiB`);
  console.log(`host RSS after ${cycles}: ${(last / 1024).toFixed(1)} MiB`);
  console.log(`growth: ${((last - first) / 1024).toFixed(2)} MiB`);
} finally {
  await app.kill();
  await service.stop();
  await screen.stop();
}
