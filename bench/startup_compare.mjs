// Start-up of the Linux program next to what it is measured against: the
// direct floor (a GTK window whose WebKit view loads the service at once),
// the design floor (the same, starting on the connecting page, which probes
// the service and replaces itself) and Chromium's app window with its
// sandbox, run as an ordinary user. Each run starts one program the way the
// end-to-end tests start the program: under `dbus-run-session`, inside
// `unshare -m` with the test CA and host names, on Xvfb, with a fresh home.
// Every round runs each program at each round-trip time to the service
// (QUORILA_BENCH_RTT, default "0,50" ms: 0 is the loopback service itself,
// anything else puts a relay in front of it that delays each direction by
// half the round trip and holds a new connection's first bytes one more
// round trip, as the TCP handshake would), in an order that rotates each
// round.
//
// For each program: exec → first request at the service (the probe where
// the program starts on the connecting page, else the page itself), exec →
// the service page's request and its load event (its inline script asks for
// /loaded; all timed by the service, as they reach it), exec → the page's
// second animation frame after its load event (its first frame is drawn by
// then: the load event's time at the service plus the time between the two
// that the page reports in /painted), and 1.5 s after /painted the summed
// PSS and private memory of the program's process tree and of the host
// process alone. The service also notes when each connection arrives and
// when its TLS handshake ends, and which connection each request came on.
// The program and the floors come from the linux-trace build, in which they
// write their start-up marks (a few microseconds each); the marks are put on
// the same time line.
//
// usage: cmake --preset linux-trace && cmake --build --preset linux-trace
//        node bench/startup_compare.mjs [ROUNDS]   (default 30; root,
//        certutil (libnss3-tools) for Chromium's trust in the test CA)
//
// Set-up: Chromium runs as the user QUORILA_BENCH_USER (default
// "quorila-bench"), which the benchmark makes on its first run (useradd,
// no password, no login shell), so that its sandbox runs as it does for
// users; as root it would need --no-sandbox. QUORILA_BENCH_JSON=<file> keeps
// every run's figures; QUORILA_BENCH_IDLE_MS=<ms> adds the CPU time the
// process tree takes while the loaded page sits idle that long;
// QUORILA_BENCH_CORES labels a run made under taskset.
import { execFileSync, spawn } from 'node:child_process';
import { chownSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDisplay, launch, sleep, descendants } from '../tests/e2e/lib.mjs';
import { makeTrust, SERVICE_HOST, SERVICE_URL, PORT } from '../tests/e2e/service.mjs';

const rounds = Number(process.argv[2] ?? 30);
const floors = process.env.QUORILA_FLOOR_DIR ?? 'build/e2e-trace/bench/startup';
const rtts = (process.env.QUORILA_BENCH_RTT ?? '0,50').split(',').map(Number);
const benchUser = process.env.QUORILA_BENCH_USER ?? 'quorila-bench';
const settleMs = 1500;
const idleMs = Number(process.env.QUORILA_BENCH_IDLE_MS ?? 0);
const now = () => Number(process.hrtime.bigint()) / 1e6; // the clock the trace prints

// Away from 127.0.0.1, where end-to-end tests on this machine may be listening.
const trust = makeTrust({ loopback: process.env.QUORILA_E2E_LOOPBACK ?? '127.0.0.2' });

// The ordinary user Chromium runs as, made once.
function benchAccount() {
  // Making the user, and running Chromium as it, need root: say so before
  // any run, rather than failing in the first one (and leaving its home).
  if (process.getuid() !== 0) {
    console.error(`startup_compare: Chromium runs as the user "${benchUser}", which needs root; ` +
      'run the benchmark as root, or leave Chromium out with QUORILA_BENCH_ONLY');
    process.exit(2);
  }
  try {
    execFileSync('id', ['-u', benchUser], { stdio: 'ignore' });
  } catch {
    execFileSync('useradd', ['--system', '--user-group', '--no-create-home', '--shell', '/usr/sbin/nologin', benchUser]);
  }
  const id = (flag) => Number(execFileSync('id', [flag, benchUser], { encoding: 'utf8' }).trim());
  return { name: benchUser, uid: id('-u'), gid: id('-g') };
}

function chownTree(path, uid, gid) {
  chownSync(path, uid, gid);
  if (!statSync(path).isDirectory()) return;
  for (const entry of readdirSync(path)) chownTree(join(path, entry), uid, gid);
}

const everyProgram = [
  { name: 'direct floor', program: join(floors, 'startup_floor_direct'), args: () => [SERVICE_URL] },
  { name: 'design floor', program: join(floors, 'startup_floor_design'), args: () => [SERVICE_URL] },
  { name: 'Quorila', program: process.env.QUORILA_E2E_PROGRAM ?? 'build/e2e-trace/src/main/quorila', args: () => [] },
  {
    name: 'Chromium --app',
    program: process.env.QUORILA_CHROMIUM ?? 'chromium',
    host: 'chromium',
    args: (home) => [`--app=${SERVICE_URL}`, `--user-data-dir=${join(home, 'chromium')}`, '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu',
      '--password-store=basic', '--window-size=1200,800'],
    // Chromium trusts its own NSS database, not the system's bundle: the
    // test CA goes into a fresh one in the run's home, which then belongs
    // to the user it runs as.
    prepare: (home) => {
      const db = join(home, '.pki', 'nssdb');
      mkdirSync(db, { recursive: true });
      execFileSync('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
      execFileSync('certutil', ['-A', '-d', `sql:${db}`, '-n', 'Quorila Test CA', '-t', 'C,,',
        '-i', join(trust.dir, 'ca.crt')]);
      chownTree(home, account.uid, account.gid);
    },
    ordinaryUser: true,
  },
];

// QUORILA_BENCH_BASELINE=<an older build of the program> adds it to the
// runs, to compare a change with what it changes in one run.
if (process.env.QUORILA_BENCH_BASELINE) {
  everyProgram.splice(3, 0, { name: 'Quorila (baseline)', program: process.env.QUORILA_BENCH_BASELINE, args: () => [] });
}
// QUORILA_BENCH_FLOOR_WARM="link,dns,load" adds the design floor with each
// way of warming the service's connection (see floor.cpp).
for (const how of process.env.QUORILA_BENCH_FLOOR_WARM?.split(',') ?? []) {
  everyProgram.splice(2, 0, {
    name: `design floor (${how})`, program: join(floors, 'startup_floor_design'), args: () => [SERVICE_URL],
    env: { QUORILA_FLOOR_WARM: how },
  });
}
// QUORILA_BENCH_ONLY="design floor,Quorila" runs some of them.
const only = process.env.QUORILA_BENCH_ONLY?.split(',');
const programs = everyProgram.filter((p) => !only || only.includes(p.name));
const account = programs.some((p) => p.ordinaryUser) ? benchAccount() : null;

const page = '<!DOCTYPE html><meta charset="utf-8"><title>Service</title><p>Service' +
  '<script>addEventListener("load", () => {' +
  ' fetch("/loaded", {cache: "no-store"});' +
  // The second animation frame after the load event comes once the page's
  // first frame has been drawn: what the user sees, not only what loaded.
  // The page reports how long after its load event that was: /painted
  // itself goes out while /loaded may hold the kept connection, and a new
  // connection's set-up (a round trip and more through the relay) is no
  // part of the drawing.
  ' const loadedAt = performance.now();' +
  ' requestAnimationFrame(() => requestAnimationFrame(() =>' +
  ' fetch("/painted?after=" + (performance.now() - loadedAt) + "&visibility=" + document.visibilityState,' +
  ' {cache: "no-store"})));' +
  '})</script>';

// Passes bytes between a client and `target`, each direction delayed by
// half of `rttMs`; a new connection's first bytes to the target wait one
// round trip more (the handshake a real network would need before them).
async function startRelay(listen, target, rttMs) {
  const half = rttMs / 2;
  const sockets = new Set();
  // Sends `chunk` (null: the end) on `to` at `at`, after what was queued
  // before it.
  const delayed = (to) => {
    const queue = [];
    let timer = null;
    const pump = () => {
      timer = null;
      while (queue.length && queue[0].at <= now()) {
        const { chunk } = queue.shift();
        if (chunk === null) to.end();
        else to.write(chunk);
      }
      if (queue.length) timer = setTimeout(pump, Math.max(0, queue[0].at - now()));
    };
    return (chunk, at) => {
      queue.push({ chunk, at: Math.max(at, queue.at(-1)?.at ?? 0) });
      if (timer === null) timer = setTimeout(pump, Math.max(0, queue[0].at - now()));
    };
  };
  const server = net.createServer((client) => {
    const accepted = now();
    const upstream = net.connect(target.port, target.host);
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.setNoDelay(true);
      s.on('close', () => sockets.delete(s));
      s.on('error', () => {});
    }
    const toTarget = delayed(upstream);
    const toClient = delayed(client);
    const up = () => Math.max(now() + half, accepted + rttMs + half);
    client.on('data', (d) => toTarget(d, up()));
    client.on('end', () => toTarget(null, up()));
    upstream.on('data', (d) => toClient(d, now() + half));
    upstream.on('end', () => toClient(null, now() + half));
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => setTimeout(() => client.destroy(), half));
  });
  await new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(listen.port, listen.host, done);
  });
  return {
    stop: async () => {
      for (const s of sockets) s.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}

// The service for one run: its page, /loaded, and the times at which
// connections, handshakes and requests reach it.
async function startTimedService(at, rttMs) {
  const seen = { first: null, page: null, loaded: null, paintedAfter: null, paintedArrived: null, paintedVisible: null, connections: [], requests: [] };
  const sockets = new Set();
  const server = https.createServer({ key: trust.key, cert: trust.cert }, (req, res) => {
    const t = at();
    seen.first ??= t;
    const url = new URL(req.url, 'https://service');
    const path = url.pathname;
    seen.requests.push({ t, path, connection: req.socket._parent?.benchIndex, html: !!req.headers.accept?.includes('text/html') });
    if (path === '/loaded' || path === '/painted') {
      if (path === '/loaded') seen.loaded ??= t;
      else if (seen.paintedArrived === null) {
        seen.paintedArrived = t;
        const after = Number(url.searchParams.get('after'));
        seen.paintedAfter = Number.isFinite(after) && after >= 0 ? after : NaN;
        // A page the engine takes for hidden gets its frames late or not at all.
        seen.paintedVisible = url.searchParams.get('visibility') === 'visible';
      }
      res.writeHead(204, { 'Cache-Control': 'no-store' });
      return res.end();
    }
    if (req.headers.accept?.includes('text/html')) seen.page ??= t;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(page);
  });
  server.on('connection', (s) => {
    sockets.add(s);
    const c = { accepted: at(), secure: null, closed: null };
    s.on('close', () => {
      sockets.delete(s);
      c.closed ??= at();
    });
    s.benchIndex = seen.connections.length;
    seen.connections.push(c);
  });
  server.on('secureConnection', (s) => {
    const c = seen.connections[s._parent?.benchIndex];
    if (c) c.secure ??= at();
  });
  // The relay takes the address the program knows; the service moves one port up.
  const direct = rttMs === 0;
  const where = { host: trust.loopback, port: direct ? PORT : PORT + 1 };
  await new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(where.port, where.host, done);
  });
  const relay = direct ? null : await startRelay({ host: trust.loopback, port: PORT }, where, rttMs);
  return {
    seen,
    stop: async () => {
      await relay?.stop();
      for (const s of sockets) s.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}

// PSS shares a page among every process that maps it, other users' web
// engines on a shared machine included; the private pages are the
// process's own.
function memoryKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), own: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, own: 0 };
  }
}

// The host process: the session's child (env, unshare and sh exec into it;
// the session's bus daemon is not counted), or for a program started
// through wrappers the first process of its own name.
function memory(sessionPid, entry) {
  const all = descendants(sessionPid);
  const host = entry.host
    ? all.find((p) => p.name === entry.host)
    : all.find((p) => p.parent === sessionPid && p.name !== 'dbus-daemon');
  if (host === undefined) throw new Error('the program is not running');
  const below = descendants(host.pid);
  const tree = [host.pid, ...below.map((p) => p.pid)].map(memoryKb);
  const hostKb = memoryKb(host.pid);
  return {
    tree: tree.reduce((sum, m) => sum + m.pss, 0) / 1024,
    host: hostKb.pss / 1024,
    treeOwn: tree.reduce((sum, m) => sum + m.own, 0) / 1024,
    hostOwn: hostKb.own / 1024,
    webProcesses: below.filter((p) => p.name.startsWith('WebKitWebProces')).length,
    // When the page's process started, in ms since boot (to 10 ms): a page
    // that moved to another process on its way to the service shows a
    // later start than its program's first one.
    webProcessStart: Math.max(...below.filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => startedMs(p.pid))),
  };
}

// User and system time of the processes, in ms.
function cpuMs(processes) {
  let sum = 0;
  for (const { pid } of processes) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
    } catch {} // gone
  }
  return sum;
}

function startedMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) * 1000) / ticksPerSecond;
  } catch {
    return -Infinity;
  }
}
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
const uptimeMs = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

// Chromium as the ordinary user: the trust and host names are bound as root
// in a private mount namespace, then the user's session starts inside it.
function launchAsUser(display, entry, home) {
  const child = spawn(trust.wrapper[0], [
    ...trust.wrapper.slice(1), 'setpriv', `--reuid=${account.uid}`, `--regid=${account.gid}`, '--init-groups',
    'dbus-run-session', '--', 'env', `DISPLAY=${display}`, 'NO_AT_BRIDGE=1', `HOME=${home}`, `XDG_RUNTIME_DIR=${home}`,
    `USER=${account.name}`, `LOGNAME=${account.name}`, entry.program, ...entry.args(home),
  ], { stdio: ['ignore', 'pipe', 'pipe'], detached: true, cwd: home, env: { PATH: process.env.PATH } });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', () => {});
  const exited = new Promise((done) => child.on('exit', done));
  return {
    child,
    stderr: () => stderr,
    kill: async () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
      await exited;
    },
  };
}

async function runOnce(screen, entry, rttMs) {
  const home = mkdtempSync(join(tmpdir(), 'quorila-bench-home-'));
  let started = 0;
  const at = () => now() - started;
  let service;
  try {
    entry.prepare?.(home);
    service = await startTimedService(at, rttMs);
  } catch (error) {
    // The run's home goes with a run that could not start.
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  started = now();
  const startedSinceBoot = uptimeMs();
  const app = entry.ordinaryUser
    ? launchAsUser(screen.display, entry, home)
    : launch(screen.display, { program: entry.program, args: entry.args(home), env: entry.env, wrapper: trust.wrapper, home });
  let tree = [];
  try {
    const end = Date.now() + 30000;
    while (service.seen.loaded === null && Date.now() < end) await sleep(5);
    if (service.seen.loaded === null) throw new Error(`${entry.name}: no load event; stderr:\n${app.stderr()}`);
    while (service.seen.paintedArrived === null && Date.now() < end) await sleep(5);
    // A missing or unreadable report would shift the medians: none is left out quietly.
    if (!Number.isFinite(service.seen.paintedAfter)) {
      throw new Error(`${entry.name}: no report of the page's first drawn frame; stderr:\n${app.stderr()}`);
    }
    await sleep(settleMs);
    tree = descendants(app.child.pid);
    const mem = memory(app.child.pid, entry);
    // QUORILA_BENCH_IDLE_MS: the CPU time the whole tree takes while the
    // page sits idle for that long.
    if (idleMs > 0) {
      const before = cpuMs(tree);
      await sleep(idleMs);
      mem.idleCpu = cpuMs(tree) - before;
    }
    mem.webProcessStart -= startedSinceBoot;
    const marks = {};
    for (const line of app.stderr().split('\n')) {
      const m = /^startup-trace \S+ (\S+) (.+)$/.exec(line);
      if (m) marks[m[2]] ??= Number(m[1]) - started;
    }
    const { first, page: pageAt, loaded, paintedAfter, paintedArrived, paintedVisible, connections, requests } = service.seen;
    // On the load event's time line: when /painted would have reached the
    // service on the connection /loaded came on.
    const painted = loaded + paintedAfter;
    return { first, page: pageAt, loaded, painted, paintedArrived, paintedVisible, ...mem, marks, connections, requests };
  } finally {
    await app.kill();
    // A sandbox may keep processes of its own session: none outlives the run.
    for (const p of tree) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {}
    }
    await service.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const variants = rtts.flatMap((rtt) => programs.map((p) => ({ ...p, rtt, key: `${p.name} @ ${rtt} ms` })));
const results = Object.fromEntries(variants.map((v) => [v.key, []]));
const loadBefore = readFileSync('/proc/loadavg', 'utf8').trim();
const screen = await startDisplay();
try {
  for (let round = 0; round < rounds; round++) {
    for (let k = 0; k < variants.length; k++) {
      const v = variants[(round + k) % variants.length];
      results[v.key].push(await runOnce(screen, v, v.rtt));
      await sleep(300);
    }
    process.stderr.write(`round ${round + 1}/${rounds}\n`);
  }
} finally {
  await screen.stop();
}
if (process.env.QUORILA_BENCH_JSON) writeFileSync(resolve(process.env.QUORILA_BENCH_JSON), JSON.stringify(results));

const measures = [
  ['first', 'exec → first request at the service', 'ms', 0],
  ['page', 'exec → service page requested', 'ms', 0],
  ['loaded', 'exec → service page load event', 'ms', 0],
  ['painted', 'exec → service page drawn (second frame after load)', 'ms', 0],
  ['tree', 'PSS, process tree', 'MiB', 1],
  ['host', 'PSS, host process', 'MiB', 1],
  ['treeOwn', 'private memory, process tree', 'MiB', 1],
  ['hostOwn', 'private memory, host process', 'MiB', 1],
  ...(idleMs > 0 ? [['idleCpu', `CPU time over ${idleMs} ms idle, process tree`, 'ms', 0]] : []),
];
const cell = (xs, digits) =>
  `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const lines = [];
lines.push(`rounds: ${rounds}; round trips: ${rtts.join(', ')} ms; ${cpus().length} cores` +
  `${process.env.QUORILA_BENCH_CORES ? ` (${process.env.QUORILA_BENCH_CORES})` : ''}; ` +
  `load average (1, 5, 15 min) before: ${loadBefore.split(' ').slice(0, 3).join(' ')}, ` +
  `after: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
for (const rtt of rtts) {
  const here = variants.filter((v) => v.rtt === rtt);
  lines.push('', `##### Round trip ${rtt} ms`, '');
  lines.push(`| program | ${measures.map(([, label, unit]) => `${label} (${unit})`).join(' | ')} |`);
  lines.push(`| --- |${measures.map(() => ' --- |').join('')}`);
  for (const v of here) {
    const rs = results[v.key];
    lines.push(`| ${v.name} | ${measures.map(([key, , , d]) => cell(rs.map((r) => r[key]), d)).join(' | ')} |`);
  }
  // Ratios: the median over rounds of each round's ratio.
  for (const base of ['direct floor', 'design floor', 'Chromium --app']) {
    const b = here.find((v) => v.name === base);
    if (!b) continue;
    lines.push('', `Ratios to the ${base} at ${rtt} ms (median of per-round ratios):`, '');
    lines.push(`| program | ${measures.map(([, label]) => label).join(' | ')} |`);
    lines.push(`| --- |${measures.map(() => ' --- |').join('')}`);
    for (const v of here) {
      if (v === b) continue;
      const ratio = (key) => median(results[v.key].map((r, i) => r[key] / results[b.key][i][key])).toFixed(3);
      lines.push(`| ${v.name} | ${measures.map(([key]) => ratio(key)).join(' | ')} |`);
    }
  }
  // The start-up marks and what the service saw, in ms since exec (median),
  // in the order they came.
  const traced = here.filter((v) => results[v.key].some((r) => Object.keys(r.marks).length));
  const markNames = [...new Set(traced.flatMap((v) => results[v.key].flatMap((r) => Object.keys(r.marks))))];
  markNames.sort((a, b) => {
    const when = (m) => Math.min(...traced.map((v) => median(results[v.key].map((r) => r.marks[m] ?? Infinity))));
    return when(a) - when(b);
  });
  lines.push('', `Start-up marks and the service's times at ${rtt} ms, ms since exec (median):`, '');
  lines.push(`| mark | ${here.map((v) => v.name).join(' | ')} |`);
  lines.push(`| --- |${here.map(() => ' --- |').join('')}`);
  const row = (label, pick, digits = 1) =>
    `| ${label} | ${here.map((v) => {
      const xs = results[v.key].map(pick).filter((x) => x !== undefined && x !== null && Number.isFinite(x));
      return xs.length ? median(xs).toFixed(digits) : '–';
    }).join(' | ')} |`;
  for (const mark of markNames) lines.push(row(mark, (r) => r.marks[mark]));
  lines.push(row('(service) first connection', (r) => r.connections[0]?.accepted));
  lines.push(row('(service) first TLS handshake done',
    (r) => Math.min(...r.connections.map((c) => c.secure ?? Infinity))));
  lines.push(row('(service) first request', (r) => r.first));
  lines.push(row('(service) page requested', (r) => r.page));
  lines.push(row('(service) load event', (r) => r.loaded));
  lines.push(row('(service) page drawn', (r) => r.painted));
  lines.push(row('(service) /painted arrived', (r) => r.paintedArrived));
  lines.push(row('page visible at its second frame (1 = yes)', (r) => Number(r.paintedVisible), 2));
  lines.push(row('connections to the service', (r) => r.connections.length, 0));
  lines.push(row('page on the first request\'s connection (1 = yes)', (r) => {
    const firstReq = r.requests[0];
    const pageReq = r.requests.find((q) => q.html);
    return firstReq && pageReq ? Number(firstReq.connection === pageReq.connection) : undefined;
  }, 2));
  lines.push(row('web processes at the end', (r) => r.webProcesses, 0));
  lines.push(row('the page\'s web process started (10 ms steps)', (r) => r.webProcessStart, 0));
}
console.log(lines.join('\n'));
