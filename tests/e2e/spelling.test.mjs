// Spelling in a page's text field, with the English dictionary installed
// (hunspell-en-us): a misspelled word offers suggestions in the context
// menu, and picking one corrects the word.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindow, geometry, xdotool, waitFor, accessibleTree } from './lib.mjs';
import { start, reportingPage, html, SERVICE_HOST } from './service.mjs';

test('a misspelled word in a text area offers suggestions in the context menu', async (t) => {
  const { screen, service, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, reportingPage('Service',
      `<textarea id="text" spellcheck="true" style="position:absolute;left:20px;top:20px;width:600px;height:120px;
         font:32px monospace;padding:0;border:0;margin:0;outline:none"></textarea>`, `
      const text = document.getElementById('text');
      text.addEventListener('input', () => report({ page: 'input', value: text.value }));`)),
  }, { env: { LANG: 'en_US.UTF-8', LANGUAGE: 'en_US' }, accessibility: true });
  await report('Service');
  const window = await findWindow(screen.display, 'Quorila');
  const size = await geometry(screen.display, window);
  await xdotool(screen.display, 'mousemove', String(size.X + 300), String(size.Y + 60));
  await xdotool(screen.display, 'click', '1');
  await xdotool(screen.display, 'type', '--delay', '50', 'speling is hard ');
  await waitFor(() => service.reports.find((r) => r.page === 'input' && r.value === 'speling is hard '),
    { what: 'the typed text' });

  // Right-click on the first word. The field is checked as it is typed;
  // until the word is marked, the menu has no suggestions: close it and
  // ask again.
  const bus = await app.bus();
  const word = [String(size.X + 20 + 60), String(size.Y + 20 + 18)];
  const items = await waitFor(async () => {
    await xdotool(screen.display, 'mousemove', ...word);
    await xdotool(screen.display, 'click', '3');
    const menu = await waitFor(async () => {
      const tree = await accessibleTree(screen.display, bus);
      const found = tree.filter((n) => n.role === 'menu item' && n.showing).map((n) => n.name);
      return found.length ? found : null;
    }, { what: 'the context menu' });
    if (menu.includes('spelling')) return menu;
    await xdotool(screen.display, 'key', 'Escape');
    return null;
  }, { what: 'suggestions in the context menu', timeout: 30000, interval: 500 });
  t.diagnostic(`menu: ${items.join(' | ')}`);
  const choice = items.indexOf('spelling');
  assert.ok(choice < items.indexOf('Ignore Spelling'), 'suggestions first, then the dictionary entries');

  // Picking the suggestion corrects the word.
  for (let i = 0; i <= choice; i++) await xdotool(screen.display, 'key', 'Down');
  await xdotool(screen.display, 'key', 'Return');
  await waitFor(() => service.reports.find((r) => r.page === 'input' && r.value === 'spelling is hard '),
    { what: 'the corrected word' });
});
