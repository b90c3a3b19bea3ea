// The program against a loopback stand-in for the service: it opens on the
// connecting page, moves to the service, and hands every address that would
// leave the service to the system's browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startDisplay, launch, findWindow, geometry, screenshot, xdotool, waitFor } from './lib.mjs';
import {
  makeRecorder, startService, reportingPage, html, start, assertFirstLoad, e2eSetup, answers, ANSWERS, HANDOFF_URL,
  SERVICE_URL, OTHER_URL, SERVICE_HOST,
} from './service.mjs';

const { program, trust } = e2eSetup;

function countColour(shot, region, rgb, tolerance = 8) {
  let n = 0;
  for (let y = region.y; y < region.y + region.h; y += 2) {
    for (let x = region.x; x < region.x + region.w; x += 2) {
      const p = shot.pixel(x, y);
      if (p.every((v, i) => Math.abs(v - rgb[i]) <= tolerance)) n++;
    }
  }
  return n;
}

test('connecting page, then the service, with no way back to the local page', async (t) => {
  let releaseProbe;
  const probeHeld = new Promise((resolve) => (releaseProbe = resolve));
  let first = true;
  const { screen, service, report, where, handOff } = await start(t, {
    [`${SERVICE_HOST} /`]: async (req, res) => {
      if (first) {
        // Hold the first probe so that the connecting page can be looked at.
        first = false;
        await probeHeld;
        res.writeHead(503);
        return res.end();
      }
      html(res, reportingPage('Service', '', ANSWERS));
    },
  });
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  assert.equal(size.WIDTH, 1200);
  assert.equal(size.HEIGHT, 800);

  // The connecting page: dark background, the product name in coral, the
  // grey status line.
  const region = { x: size.X, y: size.Y, w: size.WIDTH, h: size.HEIGHT };
  const shot = await waitFor(async () => {
    const s = await screenshot(screen.display, screen, 'connecting-page');
    return countColour(s, region, [0xff, 0x7a, 0x5c], 40) > 20 ? s : null;
  }, { what: 'the product name on the connecting page' });
  assert.ok(countColour(shot, region, [0x18, 0x1c, 0x25]) > (region.w * region.h) / 8, 'dark background');
  assert.ok(countColour(shot, region, [0xa7, 0xaf, 0xc0], 40) > 10, 'status line');
  assert.equal(service.requests.filter((r) => r.path === '/').length, 1, 'one probe at a time');

  releaseProbe();
  const seen = await report('Service');
  assert.equal(seen.app, 'undefined', 'no page info on the service');
  assert.equal(seen.origin, SERVICE_URL.slice(0, -1));
  assert.equal(seen.historyLength, 1, 'the local page left the history');
  assert.deepEqual(await handOff(), [HANDOFF_URL], 'nothing else was handed on');
  assertFirstLoad(service, await where());
});

test('while the service is down the page says so, then retries by itself', async (t) => {
  const screen = await startDisplay();
  t.after(screen.stop);
  const recorder = makeRecorder();
  const app = launch(screen.display, { program, env: recorder.env, wrapper: trust.wrapper });
  t.after(app.kill);
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  const region = { x: size.X, y: size.Y, w: size.WIDTH, h: size.HEIGHT };
  // Nothing listens yet: the failure text and the "Try again" button show.
  await waitFor(async () => {
    const shot = await screenshot(screen.display, screen, 'service-down');
    return countColour(shot, region, [0xff, 0x5a, 0x36], 30) > 50;
  }, { what: 'the "Try again" button' });
  // The service comes up; the next automatic probe (10 s later) finds it.
  const service = await startService(trust, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, reportingPage('Service')),
  });
  t.after(service.stop);
  await waitFor(() => service.reports.find((r) => r.page === 'Service'),
    { what: 'the service page after the retry', timeout: 30000 });
});

test('a script navigation to another host goes to the browser; the window stays', async (t) => {
  const { report, recorder, service, where } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', answers(`
        leave: () => { location.href = '${OTHER_URL}script-nav?x=1'; },`))),
  });
  // Once the page's first report is in: a navigation cancels the page's
  // requests that have not left yet.
  await report('Service');
  service.ask('leave');
  await waitFor(() => recorder.opened().length > 0, { what: 'the browser to be asked' });
  assert.deepEqual(recorder.opened(), [`${OTHER_URL}script-nav?x=1`]);
  assertFirstLoad(service, await where());
});

test('a real click on a plain link to another host goes to the browser', async (t) => {
  const { screen, report, recorder, service, where } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', `<a href="${OTHER_URL}clicked">elsewhere</a>`, ANSWERS)),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => recorder.opened().length > 0, { what: 'the browser to be asked' });
  assert.deepEqual(recorder.opened(), [`${OTHER_URL}clicked`]);
  assertFirstLoad(service, await where());
});

// Without the user's gesture (a script at load, a timer), a window.open for
// another host is stopped as a browser's pop-up blocker stops it (one in a
// click goes to the browser: handoff.test.mjs); the service's host still
// gets its popup.
test('window.open without a gesture: another host opens nothing, the service host gets a popup', async (t) => {
  const { screen, report, handOff } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        window.open('${OTHER_URL}popup-other');
        setTimeout(() => window.open('${SERVICE_URL}popup'), 300);${ANSWERS}`)),
    [`${SERVICE_HOST} /popup`]: (req, res) => html(res, reportingPage('Popup')),
  });
  await report('Service');
  const popup = await report('Popup', 'the popup window');
  assert.equal(popup.origin, SERVICE_URL.slice(0, -1));
  await findWindow(screen.display, 'Popup');
  assert.deepEqual(await handOff(), [HANDOFF_URL]);
});

test('a sub-frame of another origin gets the page info; one of the service does not', async (t) => {
  const { report, handOff } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service',
        `<iframe src="${OTHER_URL}frame"></iframe><iframe src="/frame-same"></iframe>`, ANSWERS)),
    [`other.test /frame`]: (req, res) => html(res, reportingPage('Other frame')),
    [`${SERVICE_HOST} /frame-same`]: (req, res) => html(res, reportingPage('Same frame')),
  });
  const other = await report('Other frame');
  assert.deepEqual(other.app, { name: 'Quorila', url: SERVICE_URL });
  const same = await report('Same frame');
  assert.equal(same.app, 'undefined');
  assert.deepEqual(await handOff(), [HANDOFF_URL], 'frames load in place');
});

// A click asks for a new window either through the link (target=_blank) or
// through Ctrl: to the service host it gets a popup window of its own (whose
// title follows its page), to another host the browser.
for (const { how, slug, target, ctrl } of [
  { how: 'a Ctrl-click', slug: 'ctrl', target: '', ctrl: true },
  { how: 'a link that targets a new window', slug: 'blank', target: ' target="_blank"', ctrl: false },
]) {
  test(`${how}: the service host gets a popup, others the browser`, async (t) => {
    const popupTitle = `${slug} popup`;
    const { screen, report, recorder } = await start(t, {
      [`${SERVICE_HOST} /`]: (req, res) =>
        html(res, reportingPage('Service',
          `<a href="${OTHER_URL}${slug}-other"${target} style="height:50%">elsewhere</a>` +
          `<a href="${SERVICE_URL}${slug}-popup"${target} style="height:50%">here</a>`)),
      [`${SERVICE_HOST} /${slug}-popup`]: (req, res) => html(res, reportingPage(popupTitle)),
    });
    await report('Service');
    const window = await findWindow(screen.display, 'Quorila');
    const size = await geometry(screen.display, window);
    const click = async (y) => {
      await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + y));
      if (ctrl) await xdotool(screen.display, 'keydown', 'ctrl');
      await xdotool(screen.display, 'click', '1');
      if (ctrl) await xdotool(screen.display, 'keyup', 'ctrl');
    };
    await click(200);
    await waitFor(() => recorder.opened().length > 0, { what: 'the browser to be asked' });
    assert.deepEqual(recorder.opened(), [`${OTHER_URL}${slug}-other`]);
    await click(600);
    const popup = await report(popupTitle, 'the popup window');
    assert.equal(popup.origin, SERVICE_URL.slice(0, -1));
    await findWindow(screen.display, popupTitle);
    assert.deepEqual(recorder.opened(), [`${OTHER_URL}${slug}-other`]);
  });
}
