// A loopback HTTPS stand-in for the service, with a test CA that only the
// program's own mount namespace trusts, and host names that resolve to the
// loopback address only there.
import https from 'node:https';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, startWindowManager, launch, waitFor } from './lib.mjs';

// Must match the service address the end-to-end build was made with.
export const SERVICE_HOST = 'quorila.test';
export const OTHER_HOST = 'other.test';
export const SUB_HOST = 'app.quorila.test';
export const PORT = 48443;
// The loopback address the test hosts resolve to and the service listens
// on. The port is fixed (the program is built with it), so two runs on one
// machine keep apart by using different addresses.
export const LOOPBACK = process.env.QUORILA_E2E_LOOPBACK ?? '127.0.0.1';
export const SERVICE_URL = `https://${SERVICE_HOST}:${PORT}/`;
export const OTHER_URL = `https://${OTHER_HOST}:${PORT}/`;

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Creates a CA, a server certificate for the test hosts, a CA bundle that
// adds the test CA to the system's, and a hosts file that sends the test
// hosts to `loopback`.
export function makeTrust({ loopback = LOOPBACK } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quorila-e2e-tls-'));
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Quorila Test CA',
    '-keyout', 'ca.key', '-out', 'ca.crt', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  writeFileSync(join(dir, 'server.ext'),
    `subjectAltName=DNS:${SERVICE_HOST},DNS:${OTHER_HOST},DNS:${SUB_HOST}\n` +
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${SERVICE_HOST}`,
    '-keyout', 'server.key', '-out', 'server.csr'], dir);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
    '-days', '2', '-extfile', 'server.ext', '-out', 'server.crt'], dir);
  const bundle = join(dir, 'bundle.crt');
  writeFileSync(bundle, readFileSync('/etc/ssl/certs/ca-certificates.crt', 'utf8') + readFileSync(join(dir, 'ca.crt'), 'utf8'));
  const hosts = join(dir, 'hosts');
  writeFileSync(hosts, readFileSync('/etc/hosts', 'utf8') +
    `\n${loopback} ${SERVICE_HOST} ${OTHER_HOST} ${SUB_HOST}\n`);
  return {
    dir,
    loopback,
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.crt')),
    // Command prefix that runs a program with the test trust and hosts.
    // As root a private mount namespace is enough; otherwise a user namespace
    // that maps the caller to root makes the bind mounts possible.
    wrapper: ['unshare', ...(process.getuid() === 0 ? ['-m'] : ['-Urm']), 'sh', '-c',
      `mount --bind "${bundle}" /etc/ssl/certs/ca-certificates.crt && mount --bind "${hosts}" /etc/hosts && exec "$@"`,
      'sh'],
  };
}

// Starts the service. `routes` maps "host path" (path without query) to a
// handler (req, res, url); unknown addresses get a small page. Every request
// is recorded in `requests`.
export async function startService(trust, routes = {}) {
  const requests = [];
  const reports = [];
  const questions = [];
  const server = https.createServer({ key: trust.key, cert: trust.cert }, (req, res) => {
    const url = new URL(req.url, `https://${req.headers.host}`);
    const entry = { method: req.method, host: url.hostname, path: url.pathname, search: url.search, headers: req.headers };
    requests.push(entry);
    if (url.pathname === '/asked') {
      // The test's requests to the page, in order; the page asks for the
      // n-th once it has done the ones before.
      const n = Number(url.searchParams.get('n'));
      if (n < questions.length) {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
        return res.end(questions[n]);
      }
      res.writeHead(204, { 'Cache-Control': 'no-store' });
      return res.end();
    }
    if (url.pathname === '/report') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        try {
          reports.push({ host: url.hostname, ...JSON.parse(body) });
        } catch {
          reports.push({ host: url.hostname, raw: body });
        }
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
        res.end();
      });
      return;
    }
    const handler = routes[`${url.hostname} ${url.pathname}`];
    if (handler) return handler(req, res, url);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><title>${url.hostname}</title><p>${url.hostname}${url.pathname}</p>`);
  });
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(PORT, trust.loopback, resolve);
  });
  return {
    requests,
    reports,
    routes,
    // Asks the pages that run answers() to do `what` (see there).
    ask: (what) => questions.push(what),
    stop: async () => {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A page that reports what it sees to the service, then runs `script`.
// Every report names the document it comes from (`load`, new with each
// load), so that a reload cannot pass for the page that was there before.
export function reportingPage(title, body = '', script = '') {
  return `<!DOCTYPE html><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;height:100%}a{display:block;height:100%;font:40px sans-serif}</style>
<body>${body}<script>
const LOAD = String(performance.timeOrigin) + '-' + Math.random().toString(36).slice(2);
function report(data) {
  return fetch('/report', { method: 'POST', body: JSON.stringify({ page: ${JSON.stringify(title)}, load: LOAD, ...data }) });
}
report({ app: window.__APP__ === undefined ? 'undefined' : window.__APP__, origin: location.origin,
         historyLength: history.length });
${script}
</script>`;
}

// An allowed hand-off: a mail address, which the window hands to the mail
// handler at once (no request to any host).
export const HANDOFF_URL = 'mailto:handed-off@example.org';

// Script for a reporting page that answers the test's requests
// (service.ask): "where" reports the page's address and title (page
// "after"), "hand-off" navigates to HANDOFF_URL; `more` adds actions, as
// the entries of an object literal ("name: () => { ... },"). The page asks
// the service for them every 100 ms, so that a request made while a
// navigation stops the page's fetches is still seen.
export const answers = (more = '') => `
(() => {
  let n = 0;
  const actions = {
    where: () => report({ page: 'after', href: location.href, title: document.title }),
    'hand-off': () => { location.href = ${JSON.stringify(HANDOFF_URL)}; },
    ${more}
  };
  const poll = () => fetch('/asked?n=' + n, { cache: 'no-store' })
    .then((r) => (r.status === 200 ? r.text() : null))
    .then((what) => { if (what !== null) { n += 1; actions[what](); } })
    .catch(() => {})
    .finally(() => setTimeout(poll, 100));
  poll();
})();`;
export const ANSWERS = answers();

export function html(res, text, status = 200, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
  res.end(text);
}

// Points the default handler for web and mail addresses at a recorder that
// appends each address it is given to a file. Returns the environment for
// the program and a reader for the file.
export function makeRecorder() {
  const dir = mkdtempSync(join(tmpdir(), 'quorila-e2e-xdg-'));
  const config = join(dir, 'config');
  const data = join(dir, 'data');
  const log = join(dir, 'opened.txt');
  execFileSync('mkdir', ['-p', config, join(data, 'applications')]);
  writeFileSync(log, '');
  const script = join(dir, 'recorder.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(join(data, 'applications', 'recorder.desktop'),
    '[Desktop Entry]\nType=Application\nName=Recorder\n' +
    `Exec=${script} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;' +
    'x-scheme-handler/tel;x-scheme-handler/file;text/plain;\n');
  writeFileSync(join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=recorder.desktop\n' +
    'x-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n' +
    'x-scheme-handler/tel=recorder.desktop\nx-scheme-handler/file=recorder.desktop\n' +
    'text/plain=recorder.desktop\n');
  return {
    env: { XDG_CONFIG_HOME: config, XDG_DATA_HOME: data, XDG_DATA_DIRS: `${data}:/usr/share` },
    opened: () => readFileSync(log, 'utf8').split('\n').filter(Boolean),
  };
}

// The program built for these tests, and the trust it runs with.
export const e2eSetup = {
  program: process.env.QUORILA_E2E_PROGRAM ?? join('build/e2e/src/main/quorila'),
  get trust() {
    this._trust ??= makeTrust();
    return this._trust;
  },
};

// Runs the program against a service with `routes`; returns what a test
// needs. `env` adds to the program's environment.
export async function start(t, routes, { env = {}, accessibility = false, windowManager = false } = {}) {
  const screen = await startDisplay();
  t.after(screen.stop);
  if (windowManager) await startWindowManager(t, screen.display);
  const service = await startService(e2eSetup.trust, routes);
  t.after(service.stop);
  const recorder = makeRecorder();
  const app = launch(screen.display, {
    program: e2eSetup.program, env: { ...recorder.env, ...env }, wrapper: e2eSetup.trust.wrapper, accessibility,
  });
  t.after(app.kill);
  const report = (page, what = page) =>
    waitFor(() => service.reports.find((r) => r.page === page), { what: `a report from ${what}`, timeout: 30000 });
  // Asks the page (one running answers()) where it is now.
  const where = async () => {
    const n = service.reports.filter((r) => r.page === 'after').length;
    service.ask('where');
    return waitFor(() => service.reports.filter((r) => r.page === 'after')[n],
      { what: 'the page to say where it is', timeout: 30000 });
  };
  // Has the page make one hand-off that is allowed and waits until the
  // browser has it: the positive control of a test that nothing else was
  // handed on. Resolves to everything handed on so far.
  const handOff = async () => {
    service.ask('hand-off');
    await waitFor(() => recorder.opened().includes(HANDOFF_URL), { what: 'the allowed hand-off', timeout: 30000 });
    return recorder.opened();
  };
  return { screen, service, recorder, app, report, where, handOff };
}

// Checks that the window is on the service page it first loaded: `after`
// (a report from where()) comes from the one and only load of the page
// titled `title`, and the service was asked for its page once.
export function assertFirstLoad(service, after, title = 'Service') {
  assert.equal(after.href, SERVICE_URL, 'the window stays on the service');
  assert.equal(after.title, title);
  const loads = service.reports.filter((r) => r.page === title);
  assert.equal(loads.length, 1, 'the service page loaded once');
  assert.equal(after.load, loads[0].load, 'the report comes from the first load');
  const navigations = service.requests.filter((r) =>
    r.host === SERVICE_HOST && r.path === '/' && r.headers.accept?.includes('text/html'));
  assert.equal(navigations.length, 1, 'one navigation to the service page');
}
