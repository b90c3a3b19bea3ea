// What the program hands to the system, and what it never does: mail and
// phone addresses go to their handlers, redirects and unreachable hosts of
// other sites to the browser, local files and other programs' schemes
// nowhere; the window stays on the service throughout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindow, geometry, xdotool, waitFor, sleep } from './lib.mjs';
import { start, reportingPage, html, SERVICE_URL, OTHER_URL, SERVICE_HOST } from './service.mjs';

// Reports where the window is a while after `script` ran.
const settle = (script, delay = 1500) => `${script}
  setTimeout(() => report({ page: 'after', href: location.href, title: document.title }), ${delay});`;

test('mail and phone addresses reach their handlers; the window stays', async (t) => {
  const { screen, report, recorder } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '<a href="mailto:team@example.org?subject=Hi">mail</a>',
        "window.addEventListener('click', () => setTimeout(() => { location.href = 'tel:+15550100'; }, 300));" +
        settle('', 4000))),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => recorder.opened().length >= 2, { what: 'both handlers to be asked' });
  assert.deepEqual(recorder.opened(), ['mailto:team@example.org?subject=Hi', 'tel:+15550100']);
  const after = await report('after');
  assert.equal(after.href, SERVICE_URL, 'the window stays on the service');
  assert.equal(after.title, 'Service');
});

test('local files and unknown schemes open nothing, by any road', async (t) => {
  const { screen, report, recorder, service } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', settle(`
        window.open('file:///etc/passwd');
        window.open('made-up-scheme:payload');
        location.href = 'made-up-scheme:elsewhere';`))),
  });
  await report('Service');
  const after = await report('after');
  assert.equal(after.href, SERVICE_URL);
  await sleep(500);
  assert.deepEqual(recorder.opened(), []);
  // One window, the program's own.
  const windows = (await xdotool(screen.display, 'search', '--onlyvisible', '--name', '.')).split('\n');
  assert.equal(windows.filter(Boolean).length, 1);
  assert.equal(service.requests.filter((r) => r.host !== SERVICE_HOST).length, 0);
});

test('a redirect to another host, and a host that does not resolve, go to the browser', async (t) => {
  const { report, recorder } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        setTimeout(() => { location.href = '/moved'; }, 200);
        setTimeout(() => { location.href = 'https://nowhere.invalid/x'; }, 1500);
        setTimeout(() => report({ page: 'after', href: location.href, title: document.title }), 5000);`)),
    [`${SERVICE_HOST} /moved`]: (req, res) => {
      res.writeHead(302, { Location: `${OTHER_URL}landing` });
      res.end();
    },
  });
  await report('Service');
  await waitFor(() => recorder.opened().length >= 2, { what: 'the browser to be asked twice', timeout: 30000 });
  assert.deepEqual(recorder.opened(), [`${OTHER_URL}landing`, 'https://nowhere.invalid/x']);
  const after = await report('after');
  assert.equal(after.href, SERVICE_URL, 'the window stays on the service');
  assert.equal(after.title, 'Service');
});

test('a popup opened by a link runs none of the main window\'s scripts and has no channel to the host', async (t) => {
  const { screen, report } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', `<a href="${SERVICE_URL}popup" target="_blank">popup</a>`)),
    // The popup reports whether it can reach the host, then leaves for
    // another origin, where the main window's page-info script would apply.
    [`${SERVICE_HOST} /popup`]: (req, res) =>
      html(res, reportingPage('Popup', '', `
        report({ page: 'popup channel', channel: typeof window.webkit?.messageHandlers?.quorila });
        setTimeout(() => { location.href = '${OTHER_URL}popup-away'; }, 300);`)),
    ['other.test /popup-away']: (req, res) => html(res, reportingPage('Popup elsewhere')),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await xdotool(screen.display, 'click', '1');
  const channel = await report('popup channel');
  assert.equal(channel.channel, 'undefined');
  const away = await report('Popup elsewhere');
  assert.equal(away.app, 'undefined', 'no page info in the popup');
});
