// What a screen reader finds: on the session's accessibility bus, the
// program's tree holds the service page's text and, once opened, the find
// bar's field with the label that names it and its named buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindow, xdotool, waitFor, accessibleTree } from './lib.mjs';
import { start, reportingPage, html, SERVICE_HOST } from './service.mjs';

test("the page's text and the find bar are in the accessibility tree", async (t) => {
  const { screen, report, app } = await start(t, {
    [`${SERVICE_HOST} /`]: (req, res) => html(res, reportingPage('Service',
      '<h1>Your conversations</h1><p>Nothing new since yesterday.</p><button>Start a conversation</button>')),
  }, { accessibility: true });
  await report('Service');
  const bus = await app.bus();
  const tree = () => accessibleTree(screen.display, bus);

  const page = await waitFor(async () => {
    const nodes = await tree();
    return nodes.some((n) => n.text === 'Nothing new since yesterday.') ? nodes : null;
  }, { what: "the page's text in the tree" });
  assert.ok(page.some((n) => n.role === 'heading' && /Your conversations/.test(n.name || n.text)), 'the heading');
  assert.ok(page.some((n) => n.role === 'push button' && n.name === 'Start a conversation'), "the page's button");
  assert.ok(page.some((n) => n.role === 'document web' && n.name === 'Service'), 'the document, named by its title');
  // No find bar until it is asked for.
  assert.ok(!page.some((n) => n.name === 'Find in page' && n.showing), 'no find bar yet');

  await xdotool(screen.display, 'windowfocus', '--sync', await findWindow(screen.display, 'Quorila'));
  await xdotool(screen.display, 'key', 'ctrl+f');
  const bar = await waitFor(async () => {
    const nodes = await tree();
    return nodes.some((n) => n.role === 'text' && n.showing && n.name === 'Find in page') ? nodes : null;
  }, { what: 'the find bar in the tree' });
  const field = bar.find((n) => n.role === 'text' && n.name === 'Find in page');
  assert.deepEqual(field.labelledBy, ['Find in page:']);
  assert.ok(bar.some((n) => n.role === 'label' && n.name === 'Find in page:' && n.showing), 'the label');
  for (const name of ['Previous match', 'Next match', 'Close the find bar']) {
    assert.ok(bar.some((n) => n.role === 'push button' && n.name === name && n.showing), name);
  }
  // Every button the program shows has a name.
  assert.deepEqual(bar.filter((n) => n.role === 'push button' && n.showing && !n.name), []);
});
