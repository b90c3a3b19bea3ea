// What the program hands to the system, and what it never does: mail and
// phone addresses go to their handlers, redirects and unreachable hosts of
// other sites to the browser, local files and other programs' schemes
// nowhere; the window stays on the service throughout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindow, geometry, xdotool, waitFor } from './lib.mjs';
import {
  start, reportingPage, html, assertFirstLoad, answers, ANSWERS, HANDOFF_URL, SERVICE_URL, OTHER_URL, SERVICE_HOST,
} from './service.mjs';

test('mail and phone addresses reach their handlers; the window stays', async (t) => {
  const { screen, report, recorder, service, where } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '<a href="mailto:team@example.org?subject=Hi">mail</a>',
        "window.addEventListener('click', () => setTimeout(() => { location.href = 'tel:+15550100'; }, 300));" +
        ANSWERS)),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => recorder.opened().length >= 2, { what: 'both handlers to be asked' });
  assert.deepEqual(recorder.opened(), ['mailto:team@example.org?subject=Hi', 'tel:+15550100']);
  assertFirstLoad(service, await where());
});

test('local files and unknown schemes open nothing, by any road', async (t) => {
  const { screen, report, service, where, handOff } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        window.open('file:///etc/passwd');
        window.open('made-up-scheme:payload');
        location.href = 'made-up-scheme:elsewhere';${ANSWERS}`)),
  });
  await report('Service');
  // The page's next navigation, which may go to the browser, is decided
  // after those three: by the time the browser has it, they are decided.
  assert.deepEqual(await handOff(), [HANDOFF_URL]);
  assertFirstLoad(service, await where());
  // One window, the program's own.
  const windows = (await xdotool(screen.display, 'search', '--onlyvisible', '--name', '.')).split('\n');
  assert.equal(windows.filter(Boolean).length, 1);
  assert.equal(service.requests.filter((r) => r.host !== SERVICE_HOST).length, 0);
});

// A pop-up the user did not ask for (a script's window.open from a timer)
// is stopped as a browser's pop-up blocker stops it, and never reaches the
// browser; one opened in the user's click still does.
test('a pop-up without the user\'s gesture reaches nothing; one in a click goes to the browser', async (t) => {
  const { screen, report, recorder, service, where, handOff } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', `
        setTimeout(() => { window.open('${OTHER_URL}timer'); }, 0);
        window.addEventListener('click', () => { window.open('${OTHER_URL}clicked'); });${ANSWERS}`)),
  });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 300));
  await xdotool(screen.display, 'click', '1');
  await waitFor(() => recorder.opened().length >= 1, { what: 'the clicked pop-up to reach the browser' });
  // The hand-off is decided after the timer's pop-up: by the time the
  // browser has it, that one has been decided too.
  assert.deepEqual(await handOff(), [`${OTHER_URL}clicked`, HANDOFF_URL]);
  assertFirstLoad(service, await where());
});

test('a redirect to another host, and a host that does not resolve, go to the browser', async (t) => {
  const { report, recorder, service, where } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', '', answers(`
        moved: () => { location.href = '/moved'; },
        nowhere: () => { location.href = 'https://nowhere.invalid/x'; },`))),
    [`${SERVICE_HOST} /moved`]: (req, res) => {
      res.writeHead(302, { Location: `${OTHER_URL}landing` });
      res.end();
    },
  });
  // One after the other, once the page's first report is in: a navigation
  // cancels the page's requests that have not left yet.
  await report('Service');
  service.ask('moved');
  await waitFor(() => recorder.opened().length >= 1, { what: 'the browser to be asked', timeout: 30000 });
  service.ask('nowhere');
  await waitFor(() => recorder.opened().length >= 2, { what: 'the browser to be asked twice', timeout: 30000 });
  assert.deepEqual(recorder.opened(), [`${OTHER_URL}landing`, 'https://nowhere.invalid/x']);
  assertFirstLoad(service, await where());
});

test('a popup opened by a link runs none of the main window\'s scripts and has no channel to the host', async (t) => {
  const { screen, report } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) =>
      html(res, reportingPage('Service', `<a href="${SERVICE_URL}popup" target="_blank">popup</a>`)),
    // The popup reports whether it can reach the host, then leaves for
    // another origin, where the main window's page-info script would apply.
    [`${SERVICE_HOST} /popup`]: (req, res) =>
      html(res, reportingPage('Popup', '', `
        report({ page: 'popup channel', channel: typeof window.webkit?.messageHandlers?.quorila })
          .finally(() => { location.href = '${OTHER_URL}popup-away'; });`)),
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
