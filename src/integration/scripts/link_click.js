// Link clicks that ask for a new window (a "_blank" target, or Ctrl or
// Shift held) on web, mail and phone addresses are handed to the host's
// link opener instead of the engine, when the host says this window's pages
// may use it. Everything else takes its ordinary course. The host replaces
// the identifier in the last line with this window's settings.
(function (config) {
  'use strict';

  if (!config.divert) return;
  const bridge = window.__QUORILA_BRIDGE__;
  const SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  // Listening on the window in the bubbling phase: the page's own handlers
  // have all run by then.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node.nodeName && node.nodeName.toUpperCase() === 'A');
    if (!link) return;
    const base = link.ownerDocument && link.ownerDocument.querySelector('base[target]');
    const target = link.hasAttribute('target') ? link.getAttribute('target') : base && base.getAttribute('target');
    if (!link.href) return;
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!SCHEMES.has(url.protocol)) return;
    event.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: url.href });
  });
})(__QUORILA_LINK_CLICK_CONFIG__);
