// The program's window as a person sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startDisplay, launch, findWindow, geometry, screenshot, closeWindow, waitFor } from './lib.mjs';

test('opens one 1200x800 window titled Quorila and ends when it closes', async (t) => {
  const screen = await startDisplay();
  t.after(screen.stop);
  const app = launch(screen.display);
  t.after(app.kill);

  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  assert.equal(size.WIDTH, 1200);
  assert.equal(size.HEIGHT, 800);

  const shot = await screenshot(screen.display, screen, 'main-window');
  // Something is drawn inside the window: its area differs from the empty
  // (black) screen around it.
  const inside = shot.pixel(size.X + 600, size.Y + 400);
  const outside = shot.pixel(screen.width - 2, screen.height - 2);
  assert.deepEqual(outside, [0, 0, 0], `outside the window (${shot.png})`);
  assert.notDeepEqual(inside, outside, `inside the window (${shot.png})`);

  // Minimum size hint: 360x480.
  const hints = await xprop(screen.display, window, 'WM_NORMAL_HINTS');
  assert.match(hints, /minimum size: 360 by 480/);

  // The window's icon: the default 256x256 image (put on once the loop is
  // idle, after the window has shown).
  await waitFor(async () => /Icon \(256 x 256\)/.test(await xprop(screen.display, window, '_NET_WM_ICON', ['-len', '8'])),
    { what: 'the window icon', timeout: 10000 });

  await closeWindow(screen.display, window);
  const { code } = await app.exited;
  assert.equal(code, 0, app.stderr());
});

async function xprop(display, window, property, options = []) {
  const { stdout } = await promisify(execFile)('xprop', [...options, '-id', window, property], {
    env: { ...process.env, DISPLAY: display },
  });
  return stdout;
}
