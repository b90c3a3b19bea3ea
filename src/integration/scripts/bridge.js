// The page side of the command bridge, run at the start of every document
// before the page's own scripts. The host replaces the one identifier in the
// last line with this window's settings.
//
// The invoke key stays inside this closure and is reachable from no global
// object. Pages (and any frame of another origin, since this runs in every
// document) may replace globals and prototype members before they call
// invoke, so nothing the key passes through is looked up at call time:
// every built-in used here is taken when the script starts, the request's
// options and headers are objects without a prototype, and the message text
// is put together here rather than by a serialiser that would run the page's
// replacers and toJSON methods on it.
(function (config) {
  'use strict';

  // Built-ins, as they are before any page script has run. A method is
  // called through `uncurry`, so that neither it nor Function.prototype.call
  // is looked up when it is used.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const bind = uncurry(Function.prototype.bind);
  const apply = Reflect.apply;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const fromEntries = Object.fromEntries;
  const ownKeys = Object.keys;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const toText = String;
  const stringify = JSON.stringify;
  const encodeComponent = encodeURIComponent;
  const PromiseCtor = Promise;
  const then = uncurry(Promise.prototype.then);
  const MapCtor = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapHas = uncurry(Map.prototype.has);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapEntries = uncurry(Map.prototype.entries);
  const Uint8ArrayCtor = Uint8Array;
  const Uint32ArrayCtor = Uint32Array;
  const isView = ArrayBuffer.isView;
  const typedArrayName = uncurry(
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get,
  );
  const byteLength = uncurry(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  const toLowerCase = uncurry(String.prototype.toLowerCase);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const getRandomValues = bind(Crypto.prototype.getRandomValues, window.crypto);
  const fetchRequest = bind(window.fetch, window);
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get);
  const headersGet = uncurry(Headers.prototype.get);
  const responseJson = uncurry(Response.prototype.json);
  const responseText = uncurry(Response.prototype.text);
  const responseArrayBuffer = uncurry(Response.prototype.arrayBuffer);
  const setTimer = bind(window.setTimeout, window);
  const warn = bind(console.warn, console);

  // Kinds of value, told by the built-ins' own checks rather than by
  // instanceof (which asks the page's globals).
  function isMap(v) {
    if (v === null || typeof v !== 'object') return false;
    try {
      mapHas(v, undefined);
      return true;
    } catch {
      return false;
    }
  }

  function isArrayBuffer(v) {
    if (v === null || typeof v !== 'object') return false;
    try {
      byteLength(v);
      return true;
    } catch {
      return false;
    }
  }

  function isUint8Array(v) {
    return isView(v) && typedArrayName(v) === 'Uint8Array';
  }

  // The page's way to post to the host, taken now: a page cannot swap it
  // for a function that reads the messages.
  const channel = (() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[config.channel];
    if (handler && typeof handler.postMessage === 'function') {
      return bind(handler.postMessage, handler);
    }
    const webview = window.chrome && window.chrome.webview;
    if (webview && typeof webview.postMessage === 'function') {
      return bind(webview.postMessage, webview);
    }
    return null;
  })();

  const HEADER_CALLBACK = 'Quorila-Callback';
  const HEADER_ERROR = 'Quorila-Error';
  const HEADER_KEY = 'Quorila-Invoke-Key';
  const HEADER_RESPONSE = 'Quorila-Response';
  // Headers of the bridge's own, which a caller's headers never replace.
  const OWN_HEADERS = create(null);
  OWN_HEADERS['content-type'] = true;
  OWN_HEADERS[toLowerCase(HEADER_CALLBACK)] = true;
  OWN_HEADERS[toLowerCase(HEADER_ERROR)] = true;
  OWN_HEADERS[toLowerCase(HEADER_KEY)] = true;
  // An object with a method under this name is sent as what it returns.
  const SERIALIZE = '__quorilaToIpc';
  const invokeKey = toText(config.invokeKey);
  // The key as JSON text, made while no page script can have run.
  const invokeKeyJson = stringify(invokeKey);
  const endpoint = toText(config.endpoint);

  const callbacks = new MapCtor();

  function randomId() {
    const out = new Uint32ArrayCtor(1);
    getRandomValues(out);
    return out[0];
  }

  function registerCallback(fn, once = false) {
    let id = randomId();
    while (mapHas(callbacks, id)) id = randomId();
    mapSet(callbacks, id, (value) => {
      if (once) mapDelete(callbacks, id);
      return fn && fn(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    mapDelete(callbacks, id);
  }

  function runCallback(id, value) {
    const callback = mapGet(callbacks, id);
    if (callback) {
      callback(value);
    } else {
      warn(`[bridge] no callback for id ${id}: the page was probably reloaded or left`);
    }
  }

  // JSON text with the bridge's replacements: maps as objects, bytes as
  // arrays of numbers, objects that serialise themselves as what they give.
  // Only for the page's own values: the key never goes through here.
  function replacer(_key, v) {
    if (isMap(v)) return fromEntries(mapEntries(v));
    if (isUint8Array(v)) return arrayFrom(v);
    if (isArrayBuffer(v)) return arrayFrom(new Uint8ArrayCtor(v));
    if (v !== null && typeof v === 'object' && typeof v[SERIALIZE] === 'function') return v[SERIALIZE]();
    return v;
  }

  function toJson(value) {
    return stringify(value, replacer);
  }

  function encode(args) {
    if (isArrayBuffer(args) || isView(args) || isArray(args)) {
      // Arrays go as the engine's text of them: their elements joined by commas.
      return { contentType: 'application/octet-stream', body: isArray(args) ? toText(args) : args };
    }
    return { contentType: 'application/json', body: toJson(args) };
  }

  function readAnswer(response) {
    const header = headersGet(responseHeaders(response), 'Content-Type') || '';
    const comma = indexOf(header, ',');
    const type = comma < 0 ? header : slice(header, 0, comma);
    if (type === 'application/json') return responseJson(response);
    if (type === 'text/plain') return responseText(response);
    return responseArrayBuffer(response);
  }

  let customSchemeFailed = false;

  // The message-channel request as JSON text: {"cmd", "callback", "error",
  // "payload", "options", "invokeKey"}. The page's values are serialised
  // one by one; the key joins them as text.
  function channelMessage(cmd, args, callback, error, options) {
    const optionsCopy = create(null);
    if (options !== null && typeof options === 'object') {
      const names = ownKeys(options);
      for (let i = 0; i < names.length; i++) optionsCopy[names[i]] = options[names[i]];
    }
    optionsCopy.customProtocolIpcBlocked = true;
    const payload = toJson(args);
    let text = '{"cmd":' + (stringify(cmd) ?? 'null');
    text += ',"callback":' + callback + ',"error":' + error;
    if (typeof payload === 'string') text += ',"payload":' + payload;
    text += ',"options":' + toJson(optionsCopy);
    return text + ',"invokeKey":' + invokeKeyJson + '}';
  }

  function sendByMessage(cmd, args, callback, error, options) {
    if (!channel) throw new Error('no channel to the host');
    channel(channelMessage(cmd, args, callback, error, options));
  }

  // The request's headers: the caller's first, then the bridge's own, which
  // replace any of the caller's of the same name.
  function requestHeaders(contentType, callback, error, options) {
    const headers = create(null);
    const extra = options !== null && typeof options === 'object' ? options.headers : undefined;
    if (extra !== null && typeof extra === 'object') {
      const names = ownKeys(extra);
      for (let i = 0; i < names.length; i++) {
        const name = names[i];
        if (OWN_HEADERS[toLowerCase(name)] !== true) headers[name] = toText(extra[name]);
      }
    }
    headers['Content-Type'] = contentType;
    headers[HEADER_CALLBACK] = '' + callback;
    headers[HEADER_ERROR] = '' + error;
    headers[HEADER_KEY] = invokeKey;
    return headers;
  }

  function send(cmd, args, callback, error, options) {
    if (customSchemeFailed) {
      sendByMessage(cmd, args, callback, error, options);
      return;
    }
    const { contentType, body } = encode(args);
    const init = create(null);
    init.method = 'POST';
    init.body = body;
    init.headers = requestHeaders(contentType, callback, error, options);
    then(
      fetchRequest(endpoint + encodeComponent(cmd), init),
      (response) => {
        const id = headersGet(responseHeaders(response), HEADER_RESPONSE) === 'ok' ? callback : error;
        then(
          readAnswer(response),
          (value) => runCallback(id, value),
          (e) => runCallback(error, toText(e)),
        );
      },
      (e) => {
        // The scheme is blocked here (say, by the page's content security
        // policy): this document uses the message channel from now on.
        warn('[bridge] the custom scheme failed, using the message channel instead:', e);
        customSchemeFailed = true;
        sendByMessage(cmd, args, callback, error, options);
      },
    );
  }

  // Requests made before the transport is in place wait for it.
  let transport = null;
  const queued = create(null);
  let queueHead = 0;
  let queueTail = 0;
  let polling = false;

  function flush() {
    if (!transport) {
      if (!polling) {
        polling = true;
        setTimer(() => {
          polling = false;
          flush();
        }, 50);
      }
      return;
    }
    while (queueHead < queueTail) {
      const r = queued[queueHead];
      delete queued[queueHead++];
      transport(r.cmd, r.args, r.callback, r.error, r.options);
    }
  }

  function invoke(cmd, args = {}, options = {}) {
    return new PromiseCtor((resolve, reject) => {
      const callback = registerCallback((value) => {
        resolve(value);
        unregisterCallback(error);
      }, true);
      const error = registerCallback((value) => {
        reject(value);
        unregisterCallback(callback);
      }, true);
      const r = create(null);
      r.cmd = cmd;
      r.args = args;
      r.callback = callback;
      r.error = error;
      r.options = options;
      queued[queueTail++] = r;
      flush();
    });
  }

  function convertFileSrc(filePath, scheme = 'asset') {
    const path = encodeComponent(filePath);
    return config.schemesAsHosts
      ? `${config.localScheme}://${scheme}.localhost/${path}`
      : `${scheme}://localhost/${path}`;
  }

  const bridge = freeze({
    invoke,
    registerCallback,
    unregisterCallback,
    runCallback,
    convertFileSrc,
    serializeKey: SERIALIZE,
    metadata: freeze({
      currentWindow: freeze({ label: config.windowLabel }),
      currentWebview: freeze({ label: config.webviewLabel }),
    }),
    pathSep: config.pathSep,
    pathDelimiter: config.pathDelimiter,
  });
  defineProperty(window, '__QUORILA_BRIDGE__', { value: bridge });
  defineProperty(window, '__QUORILA_SHELL__', { value: true });

  transport = send;
  flush();
})(__QUORILA_BRIDGE_CONFIG__);
