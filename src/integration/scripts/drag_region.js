// Window dragging from the page: a press with the main button inside an
// element marked as a drag region asks the host to start moving the window
// (a double press, to toggle maximising it). Clickable elements keep their
// clicks unless they are marked themselves.
(function () {
  'use strict';

  const ATTRIBUTE = 'data-quorila-drag-region';
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  const bridge = window.__QUORILA_BRIDGE__;

  function clickable(element) {
    if (CLICKABLE_TAGS.has(element.tagName)) return true;
    if (element.hasAttribute('contenteditable') && element.getAttribute('contenteditable') !== 'false') return true;
    if (element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1') return true;
    return CLICKABLE_ROLES.has(element.getAttribute('role'));
  }

  // Whether a press whose composed path (innermost first) is `path` lies in
  // a drag region.
  function inDragRegion(path) {
    const elements = path.filter((node) => node instanceof HTMLElement);
    for (let i = 0; i < elements.length; i++) {
      const element = elements[i];
      const value = element.getAttribute(ATTRIBUTE);
      if (value === null) {
        if (clickable(element)) return false;
        continue;
      }
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return i === 0;
    }
    return false;
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!inDragRegion(event.composedPath())) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    if (bridge) bridge.invoke('plugin:window|' + command).catch(() => {});
  });
})();
