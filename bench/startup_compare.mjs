// Start-up of the Linux program next to what it is measured against: the
// direct floor (a GTK window whose WebKit view loads the service at once),
// the design floor (the same, starting on the connecting page, which probes
// the service and replaces itself) and Chromium's app mode. Each run starts
// one program the way the end-to-end tests start the program: under
// `dbus-run-session`, inside `unshare -m` with the test CA and host names,
// on Xvfb, with a fresh home. The programs take turns, in an order that
// rotates each round.
//
// For each program: exec → first request at the service (the probe where
// the program starts on the connecting page, else the page itself), exec →
// the service page's load event (its inline script asks for /loaded; both
// are timed by the service), and 1.5 s after the load event the summed PSS
// of the program's process tree and of the host process alone. The program
// and the floors come from the linux-trace build, in which they write their
// start-up marks (a few microseconds each); the marks are put on the same
// time line.
//
// usage: cmake --preset linux-trace && cmake --build --preset linux-trace
//        node bench/startup_compare.mjs [ROUNDS]   (default 30; root, and
//        certutil (libnss3-tools) for Chromium's trust in the test CA)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, launch, sleep, descendants } from '../tests/e2e/lib.mjs';
import { makeTrust, startService, SERVICE_HOST, SERVICE_URL } from '../tests/e2e/service.mjs';

const rounds = Number(process.argv[2] ?? 30);
const floors = process.env.QUORILA_FLOOR_DIR ?? 'build/e2e-trace/bench/startup';
const settleMs = 1500;
const now = () => Number(process.hrtime.bigint()) / 1e6; // the clock the trace prints

// Away from 127.0.0.1, where end-to-end tests on this machine may be listening.
const trust = makeTrust({ loopback: process.env.QUORILA_E2E_LOOPBACK ?? '127.0.0.2' });
const everyProgram = [
  { name: 'direct floor', program: join(floors, 'startup_floor_direct'), args: () => [SERVICE_URL] },
  { name: 'design floor', program: join(floors, 'startup_floor_design'), args: () => [SERVICE_URL] },
  { name: 'Quorila', program: process.env.QUORILA_E2E_PROGRAM ?? 'build/e2e-trace/src/main/quorila', args: () => [] },
  {
    name: 'Chromium --app',
    program: process.env.QUORILA_CHROMIUM ?? 'chromium',
    args: (home) => [`--app=${SERVICE_URL}`, `--user-data-dir=${join(home, 'chromium')}`, '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu',
      '--no-sandbox', '--window-size=1200,800'],
    env: {},
    // Chromium trusts its own NSS database, not the system's bundle: the
    // test CA goes into a fresh one in the run's home.
    prepare: (home) => {
      const db = join(home, '.pki', 'nssdb');
      mkdirSync(db, { recursive: true });
      execFileSync('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
      execFileSync('certutil', ['-A', '-d', `sql:${db}`, '-n', 'Quorila Test CA', '-t', 'C,,',
        '-i', join(trust.dir, 'ca.crt')]);
    },
  },
];

// QUORILA_BENCH_BASELINE=<an older build of the program> adds it to the
// runs, to compare a change with what it changes in one run.
if (process.env.QUORILA_BENCH_BASELINE) {
  everyProgram.splice(3, 0, { name: 'Quorila (baseline)', program: process.env.QUORILA_BENCH_BASELINE, args: () => [] });
}
// QUORILA_BENCH_ONLY="design floor,Quorila" runs some of them.
const only = process.env.QUORILA_BENCH_ONLY?.split(',');
const programs = everyProgram.filter((p) => !only || only.includes(p.name));

const page = '<!DOCTYPE html><meta charset="utf-8"><title>Service</title><p>Service' +
  '<script>addEventListener("load", () => fetch("/loaded", {cache: "no-store"}))</script>';

function pssKb(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// The program runs as the session's child (env, unshare and sh exec into
// it); the session's bus daemon is not counted.
function memory(sessionPid) {
  const host = descendants(sessionPid).find((p) => p.parent === sessionPid && p.name !== 'dbus-daemon');
  if (host === undefined) throw new Error('the program is not running');
  const tree = [host.pid, ...descendants(host.pid).map((p) => p.pid)];
  return { tree: tree.reduce((sum, pid) => sum + pssKb(pid), 0) / 1024, host: pssKb(host.pid) / 1024 };
}

async function runOnce(screen, entry) {
  const home = mkdtempSync(join(tmpdir(), 'quorila-bench-home-'));
  entry.prepare?.(home);
  const seen = { first: null, page: null, loaded: null };
  let started = 0;
  const at = () => now() - started;
  const service = await startService(trust, {
    [`${SERVICE_HOST} /`]: (req, res) => {
      seen.first ??= at();
      if (req.headers.accept?.includes('text/html')) seen.page ??= at();
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(page);
    },
    [`${SERVICE_HOST} /loaded`]: (req, res) => {
      seen.first ??= at();
      seen.loaded ??= at();
      res.writeHead(204, { 'Cache-Control': 'no-store' });
      res.end();
    },
  });
  started = now();
  const app = launch(screen.display, {
    program: entry.program, args: entry.args(home), env: entry.env, wrapper: trust.wrapper, home,
  });
  try {
    const end = Date.now() + 30000;
    while (seen.loaded === null && Date.now() < end) await sleep(5);
    if (seen.loaded === null) throw new Error(`${entry.name}: no load event; stderr:\n${app.stderr()}`);
    await sleep(settleMs);
    const mem = memory(app.child.pid);
    const marks = {};
    for (const line of app.stderr().split('\n')) {
      const m = /^startup-trace \S+ (\S+) (.+)$/.exec(line);
      if (m) marks[m[2]] = Number(m[1]) - started;
    }
    return { ...seen, ...mem, marks };
  } finally {
    await app.kill();
    await service.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const results = Object.fromEntries(programs.map((p) => [p.name, []]));
const loadBefore = readFileSync('/proc/loadavg', 'utf8').trim();
const screen = await startDisplay();
try {
  for (let round = 0; round < rounds; round++) {
    for (let k = 0; k < programs.length; k++) {
      const entry = programs[(round + k) % programs.length];
      results[entry.name].push(await runOnce(screen, entry));
      await sleep(300);
    }
    process.stderr.write(`round ${round + 1}/${rounds}\n`);
  }
} finally {
  await screen.stop();
}

const measures = [
  ['first', 'exec → first request at the service', 'ms', 0],
  ['page', 'exec → service page requested', 'ms', 0],
  ['loaded', 'exec → service page load event', 'ms', 0],
  ['tree', 'PSS, process tree', 'MiB', 1],
  ['host', 'PSS, host process', 'MiB', 1],
];
const cell = (xs, digits) =>
  `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const lines = [];
lines.push(`rounds: ${rounds}; load average (1, 5, 15 min) before: ${loadBefore.split(' ').slice(0, 3).join(' ')}, ` +
  `after: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`, '');
lines.push(`| program | ${measures.map(([, label, unit]) => `${label} (${unit})`).join(' | ')} |`);
lines.push(`| --- |${measures.map(() => ' --- |').join('')}`);
for (const { name } of programs) {
  const rs = results[name];
  lines.push(`| ${name} | ${measures.map(([key, , , d]) => cell(rs.map((r) => r[key]), d)).join(' | ')} |`);
}
// Ratios: the median over rounds of each round's ratio.
for (const base of ['direct floor', 'design floor'].filter((name) => results[name])) {
  lines.push('', `Ratios to the ${base} (median of per-round ratios):`, '');
  lines.push(`| program | ${measures.map(([, label]) => label).join(' | ')} |`);
  lines.push(`| --- |${measures.map(() => ' --- |').join('')}`);
  for (const { name } of programs) {
    if (name === base) continue;
    const ratio = (key) =>
      median(results[name].map((r, i) => r[key] / results[base][i][key])).toFixed(3);
    lines.push(`| ${name} | ${measures.map(([key]) => ratio(key)).join(' | ')} |`);
  }
}
// The start-up marks, in ms since exec (median), in the order they came.
const tracedNames = programs.filter((p) => results[p.name].some((r) => Object.keys(r.marks).length)).map((p) => p.name);
const markNames = [...new Set(tracedNames.flatMap((n) => results[n].flatMap((r) => Object.keys(r.marks))))];
markNames.sort((a, b) => {
  const at = (m) => median(results[tracedNames.at(-1)].map((r) => r.marks[m] ?? Infinity));
  return at(a) - at(b);
});
lines.push('', 'Start-up marks, ms since exec (median):', '');
lines.push(`| mark | ${tracedNames.join(' | ')} |`);
lines.push(`| --- |${tracedNames.map(() => ' --- |').join('')}`);
const markRow = (label, pick) =>
  `| ${label} | ${tracedNames.map((n) => {
    const xs = results[n].map(pick).filter((x) => x !== undefined && x !== null);
    return xs.length ? median(xs).toFixed(1) : '–';
  }).join(' | ')} |`;
for (const mark of markNames) lines.push(markRow(mark, (r) => r.marks[mark]));
lines.push(markRow('(service) first request', (r) => r.first));
lines.push(markRow('(service) page requested', (r) => r.page));
lines.push(markRow('(service) load event', (r) => r.loaded));
console.log(lines.join('\n'));
