// Helpers for driving the real Linux program under a virtual X display.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';

const run = promisify(execFile);

export const buildDir = process.env.QUORILA_BUILD_DIR ?? 'build/linux';
export const programPath = join(buildDir, 'src/main/quorila');

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns a truthy value or the time runs out.
export async function waitFor(probe, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Every process below `pid`, as { pid, parent, name } (name: the command
// name, at most 15 characters), parents before their children.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      const name = stat.slice(stat.indexOf('(') + 1, close);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push({ pid: Number(entry), parent, name });
    } catch {} // gone in between
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child.pid);
    }
  }
  return found;
}

// Starts Xvfb on a free display number; resolves to { display, stop }.
// -noreset: by default the server starts afresh whenever its last client
// leaves, and a program that connects meanwhile (say just after a probing
// xdotool has gone) fails to open the display and ends at once.
export async function startDisplay({ width = 1600, height = 1000 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const display = `:${number}`;
  return {
    display,
    width,
    height,
    stop: async () => {
      xvfb.kill('SIGTERM');
      await new Promise((resolve) => (xvfb.exitCode !== null ? resolve() : xvfb.on('exit', resolve)));
    },
  };
}

// Runs a window manager on `display` (for what only a window manager does,
// such as fullscreen windows) until the test ends.
export async function startWindowManager(t, display) {
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  t.after(() => wm.kill());
  await waitFor(async () => {
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } });
    return /window id/.test(stdout);
  }, { what: 'the window manager' });
}

// Launches the program on `display` with its own session bus and home (a
// fresh one unless `home` is given), passing it `args`. The program keeps
// off the accessibility bus unless `accessibility` is set; then `bus()`
// resolves to the session bus's address, for tools that read its
// accessibility tree.
export function launch(display, { program = programPath, args = [], env = {}, wrapper = [], home, accessibility = false } = {}) {
  home ??= mkdtempSync(join(tmpdir(), 'quorila-e2e-home-'));
  const busFile = join(home, 'session-bus');
  const busWrapper = accessibility
    ? ['sh', '-c', `printf '%s' "$DBUS_SESSION_BUS_ADDRESS" > '${busFile}.part' && mv '${busFile}.part' '${busFile}' && exec "$@"`, 'sh']
    : [];
  const child = spawn(
    'dbus-run-session',
    ['--', 'env', `DISPLAY=${display}`, ...(accessibility ? [] : ['NO_AT_BRIDGE=1']), `HOME=${home}`,
      `XDG_RUNTIME_DIR=${home}`, ...Object.entries(env).map(([k, v]) => `${k}=${v}`), ...busWrapper, ...wrapper,
      resolve(program), ...args],
    // Started in the home folder, as from a desktop. The session's services
    // (the accessibility bus among them) keep their sockets in the test's
    // own runtime folder, apart from other sessions on the machine.
    { stdio: ['ignore', 'pipe', 'pipe'], detached: true, cwd: home, env: { ...process.env, XDG_RUNTIME_DIR: home } },
  );
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    home,
    exited,
    bus: () => waitFor(() => existsSync(busFile) && readFileSync(busFile, 'utf8'), { what: 'the session bus' }),
    stderr: () => stderr,
    kill: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {}
      }
      await exited;
    },
  };
}

export async function xdotool(display, ...args) {
  const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

// The ids of the windows `xdotool search ARGS` finds; none when nothing
// matches (xdotool then exits with 1 and says nothing). A window that goes
// away while the search walks the tree (a program that has just ended, as
// the server tears its windows down) makes it fail with an X error instead:
// that is no answer, not "no windows", and throws.
export async function searchWindows(display, ...args) {
  try {
    return (await xdotool(display, 'search', ...args)).split('\n').filter(Boolean);
  } catch (e) {
    if (e.code === 1 && !e.stderr?.trim()) return [];
    throw e;
  }
}

// Resolves to the id of the visible window whose title is exactly `title`.
export async function findWindow(display, title, options = {}) {
  return waitFor(
    async () => (await xdotool(display, 'search', '--onlyvisible', '--name', `^${title}$`)).split('\n')[0],
    { what: `a window titled ${title}`, ...options },
  );
}

// Asks the window to close, as a window manager's close button does.
export async function closeWindow(display, window) {
  const script = new URL('./close-window.py', import.meta.url).pathname;
  await run('python3', [script, window], { env: { ...process.env, DISPLAY: display } });
}

export async function geometry(display, window) {
  const text = await xdotool(display, 'getwindowgeometry', '--shell', window);
  return Object.fromEntries(text.split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

// Takes a screenshot of the whole screen. Returns raw RGB pixels plus a
// PNG file (kept for people to look at).
export async function screenshot(display, { width, height }, name = 'screen') {
  const dir = process.env.QUORILA_E2E_ARTIFACTS ?? mkdtempSync(join(tmpdir(), 'quorila-e2e-shots-'));
  mkdirSync(dir, { recursive: true });
  const png = join(dir, `${name}.png`);
  const env = { ...process.env, DISPLAY: display };
  await run('import', ['-window', 'root', png], { env });
  const { stdout } = await run('convert', [png, '-depth', '8', 'rgb:-'], {
    encoding: 'buffer',
    maxBuffer: width * height * 3 + 1024,
  });
  return {
    png,
    pixel(x, y) {
      const i = (y * width + x) * 3;
      return [stdout[i], stdout[i + 1], stdout[i + 2]];
    },
  };
}

// The program's accessibility tree as the desktop's screen readers see it
// (tests/e2e/a11y.py): a list of { role, name, text, labelledBy, depth }.
export async function accessibleTree(display, bus) {
  const script = new URL('./a11y.py', import.meta.url).pathname;
  const { stdout } = await run('/usr/bin/python3', [script], {
    env: { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus },
    maxBuffer: 16 * 1024 * 1024,
  });
  return JSON.parse(stdout);
}

export function writeFile(path, text) {
  writeFileSync(path, text);
}

// Where the connecting page shows its "Try again" button (the middle of its
// colour on the screen), or null while it does not.
const TRY_AGAIN = [0xff, 0x5a, 0x36];
export async function tryAgainButton(screen, name) {
  const shot = await screenshot(screen.display, screen, name);
  let n = 0;
  let sumX = 0;
  let sumY = 0;
  for (let y = 0; y < screen.height; y += 4) {
    for (let x = 0; x < screen.width; x += 4) {
      if (shot.pixel(x, y).every((v, i) => Math.abs(v - TRY_AGAIN[i]) <= 30)) {
        n++;
        sumX += x;
        sumY += y;
      }
    }
  }
  return n > 20 ? { x: Math.round(sumX / n), y: Math.round(sumY / n) } : null;
}

// Sends one command to the session helper (session-helper.py) on its socket
// and resolves to its answer's value.
export function helperCall(socket, command) {
  return new Promise((resolve, reject) => {
    const connection = net.createConnection(socket);
    let text = '';
    connection.on('connect', () => connection.write(JSON.stringify(command) + '\n'));
    connection.on('data', (d) => (text += d));
    connection.on('end', () => {
      try {
        const answer = JSON.parse(text);
        if (!answer.ok) reject(new Error(`${command.op}: ${answer.error}`));
        else resolve(answer.value);
      } catch (e) {
        reject(e);
      }
    });
    connection.on('error', reject);
  });
}
