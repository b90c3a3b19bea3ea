// Lets the host tell a page that one of its notifications could not be
// shown (engines that show them through the desktop have no way to say so
// themselves): the host calls the hidden function below with the
// notification's title, body and tag, and the page's newest matching
// notification gets its "error" event. Pages see the same Notification
// constructor as before (its name, statics and prototype are the engine's).
(function () {
  'use strict';

  const Native = window.Notification;
  if (typeof Native !== 'function') return;
  const made = [];
  const LIMIT = 64;

  window.Notification = new Proxy(Native, {
    construct(target, args, newTarget) {
      const notification = Reflect.construct(target, args, newTarget === window.Notification ? target : newTarget);
      made.push(new WeakRef(notification));
      if (made.length > LIMIT) made.shift();
      return notification;
    },
  });

  Object.defineProperty(window, '__QUORILA_NOTIFICATION_FAILED__', {
    value: function (title, body, tag) {
      for (let i = made.length - 1; i >= 0; i--) {
        const notification = made[i].deref();
        if (!notification) continue;
        if (notification.title === title && notification.body === body && notification.tag === tag) {
          made.splice(i, 1);
          notification.dispatchEvent(new Event('error'));
          return;
        }
      }
    },
  });
})();
