// The page side of the command bridge, run at the start of every document
// before the page's own scripts. The host replaces the one identifier in the
// last line with this window's settings; the invoke key stays inside this
// closure and is reachable from no global object.
(function (config) {
  'use strict';

  const HEADER_CALLBACK = 'Quorila-Callback';
  const HEADER_ERROR = 'Quorila-Error';
  const HEADER_KEY = 'Quorila-Invoke-Key';
  const HEADER_RESPONSE = 'Quorila-Response';
  // An object with a method under this name is sent as what it returns.
  const SERIALIZE = '__quorilaToIpc';

  const callbacks = new Map();

  function randomId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0];
  }

  function registerCallback(fn, once = false) {
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, (value) => {
      if (once) callbacks.delete(id);
      return fn && fn(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(value);
    } else {
      console.warn(`[bridge] no callback for id ${id}: the page was probably reloaded or left`);
    }
  }

  // JSON text with the bridge's replacements: maps as objects, bytes as
  // arrays of numbers, objects that serialise themselves as what they give.
  function toJson(value) {
    return JSON.stringify(value, (_key, v) => {
      if (v instanceof Map) return Object.fromEntries(v.entries());
      if (v instanceof Uint8Array) return Array.from(v);
      if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
      if (v !== null && typeof v === 'object' && typeof v[SERIALIZE] === 'function') return v[SERIALIZE]();
      return v;
    });
  }

  function encode(args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args)) {
      // Arrays go as the engine's text of them: their elements joined by commas.
      return { contentType: 'application/octet-stream', body: Array.isArray(args) ? String(args) : args };
    }
    return { contentType: 'application/json', body: toJson(args) };
  }

  async function readAnswer(response) {
    const type = (response.headers.get('Content-Type') || '').split(',')[0];
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  let customSchemeFailed = false;

  function postMessageToHost(text) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[config.channel]) {
      handlers[config.channel].postMessage(text);
    } else if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage(text);
    } else {
      throw new Error('no channel to the host');
    }
  }

  function sendByMessage(cmd, args, callback, error, options) {
    postMessageToHost(
      toJson({
        cmd,
        callback,
        error,
        payload: args,
        options: { ...options, customProtocolIpcBlocked: true },
        invokeKey: config.invokeKey,
      }),
    );
  }

  function send(cmd, args, callback, error, options) {
    if (customSchemeFailed) {
      sendByMessage(cmd, args, callback, error, options);
      return;
    }
    const { contentType, body } = encode(args);
    const headers = {
      'Content-Type': contentType,
      [HEADER_CALLBACK]: String(callback),
      [HEADER_ERROR]: String(error),
      [HEADER_KEY]: config.invokeKey,
      ...((options && options.headers) || {}),
    };
    fetch(config.endpoint + encodeURIComponent(cmd), { method: 'POST', body, headers }).then(
      (response) => {
        const id = response.headers.get(HEADER_RESPONSE) === 'ok' ? callback : error;
        readAnswer(response).then(
          (value) => runCallback(id, value),
          (e) => runCallback(error, String(e)),
        );
      },
      (e) => {
        // The scheme is blocked here (say, by the page's content security
        // policy): this document uses the message channel from now on.
        console.warn('[bridge] the custom scheme failed, using the message channel instead:', e);
        customSchemeFailed = true;
        sendByMessage(cmd, args, callback, error, options);
      },
    );
  }

  // Requests made before the transport is in place wait for it.
  let transport = null;
  const queued = [];
  let polling = false;

  function flush() {
    if (!transport) {
      if (!polling) {
        polling = true;
        setTimeout(() => {
          polling = false;
          flush();
        }, 50);
      }
      return;
    }
    while (queued.length) transport(...queued.shift());
  }

  function invoke(cmd, args = {}, options = {}) {
    return new Promise((resolve, reject) => {
      const callback = registerCallback((value) => {
        resolve(value);
        unregisterCallback(error);
      }, true);
      const error = registerCallback((value) => {
        reject(value);
        unregisterCallback(callback);
      }, true);
      queued.push([cmd, args, callback, error, options]);
      flush();
    });
  }

  function convertFileSrc(filePath, scheme = 'asset') {
    const path = encodeURIComponent(filePath);
    return config.schemesAsHosts
      ? `${config.localScheme}://${scheme}.localhost/${path}`
      : `${scheme}://localhost/${path}`;
  }

  const bridge = Object.freeze({
    invoke,
    registerCallback,
    unregisterCallback,
    runCallback,
    convertFileSrc,
    serializeKey: SERIALIZE,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: config.windowLabel }),
      currentWebview: Object.freeze({ label: config.webviewLabel }),
    }),
    pathSep: config.pathSep,
    pathDelimiter: config.pathDelimiter,
  });
  Object.defineProperty(window, '__QUORILA_BRIDGE__', { value: bridge });
  Object.defineProperty(window, '__QUORILA_SHELL__', { value: true });

  transport = send;
  flush();
})(__QUORILA_BRIDGE_CONFIG__);
