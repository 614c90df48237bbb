// Transport: the page's side of sending. Installs
// `__BRIDGE_INTERNALS__.postMessage`, which sends one invocation to the native
// side, and `window.ipc`, the page's way to post a script message.
//
// Nothing in the page's world holds the invoke key. Every invocation goes over
// the private line to the relay, in the shell's own world, which adds the key
// and sends it: the normal path is a POST to the `ipc` scheme; after the first
// network-level failure the page falls back to script messages for the rest
// of this page load.
//
// Whether this document may reach a command's URL at all is the page's content
// security policy's to say, and the relay's requests are not subject to it. So
// before the first invocation of each command the transport asks the engine
// in the page's own world: a HEAD of that URL, which the policy blocks exactly
// as it would block the invocation, and which the native side refuses at
// once without reading anything. A probe that fails counts as the
// invocation's own network-level failure, with the same warning and fallback.
//
// Page code runs after this script and may replace or wrap any built-in
// (monitoring libraries wrap `fetch`; some re-wrap request bodies), so every
// built-in used after document start is captured now and called without a
// lookup on the page's objects.
(function () {
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const { convert: convertPayload, toJson } = __RAW_payload_converter__;
  let customProtocolIpcBlocked = false;

  const uncurry = __RAW_uncurry__;
  const nativeFetch = window.fetch.bind(window);
  const NativeHeaders = Headers;
  const NativeUint8Array = Uint8Array;
  const NativeCustomEvent = CustomEvent;
  const NativeMap = Map;
  const NativeTypeError = TypeError;
  const NativeError = Error;
  const headersEntries = uncurry(Headers.prototype.entries);
  const headersIteratorNext = uncurry(Object.getPrototypeOf(new Headers().entries()).next);
  const dispatchEvent = uncurry(EventTarget.prototype.dispatchEvent);
  const addEventListener = uncurry(EventTarget.prototype.addEventListener);
  const eventDetail = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const promiseThen = uncurry(Promise.prototype.then);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const stringify = JSON.stringify;
  const isArray = Array.isArray;

  // The line to the relay; what is sent before it exists (only possible
  // while the document-start scripts run) waits here, in order. Records
  // without a prototype: storing into them cannot reach a setter a page put
  // on Array.prototype.
  let line = null;
  let waiting = Object.create(null);
  let waitingCount = 0;

  function send(type, detail) {
    if (line === null) {
      waiting[waitingCount] = { __proto__: null, type, detail };
      waitingCount += 1;
      return;
    }
    dispatchEvent(line, new NativeCustomEvent(type, { __proto__: null, detail }));
  }

  // Invocations sent over the scheme, by callback id, until their reply.
  const inFlight = new NativeMap();
  // Command URLs the page's policy was found to allow.
  const allowedUrls = new NativeMap();

  function onReply(event) {
    const answer = eventDetail(event);
    if (answer === null || typeof answer !== 'object') return;
    const message = mapGet(inFlight, answer.callback);
    if (message === undefined) return;
    mapDelete(inFlight, answer.callback);
    if (answer.failure !== null) {
      const Kind = answer.failure.name === 'TypeError' ? NativeTypeError : NativeError;
      fallBack(message, new Kind(answer.failure.message));
      return;
    }
    window.__BRIDGE_INTERNALS__.runCallback(answer.ok ? message.callback : message.error, answer.data);
  }

  __RAW_private_line__((connected) => {
    line = connected;
    addEventListener(line, 'quarnel-reply', onReply);
    for (let i = 0; i < waitingCount; i += 1) send(waiting[i].type, waiting[i].detail);
    waiting = null;
  });

  // The scheme is usable on every desktop system; where it is not, channel
  // data must still be pulled through it, since only it carries raw replies.
  function canUseCustomProtocol(cmd) {
    return osName !== 'android' || cmd === fetchChannelDataCommand;
  }

  // The request headers as a prototype-less record. Page headers go first
  // (normalised by the engine's own Headers: lower-case names, repeats
  // joined) so that the bridge headers always win; the relay adds the key.
  function requestHeaders(pageHeaders, contentType, callback, error) {
    const record = { __proto__: null };
    if (pageHeaders) {
      const entries = headersEntries(new NativeHeaders(pageHeaders));
      for (let step = headersIteratorNext(entries); !step.done; step = headersIteratorNext(entries)) {
        record[step.value[0]] = step.value[1];
      }
    }
    record['content-type'] = contentType;
    record['bridge-callback'] = `${callback}`;
    record['bridge-error'] = `${error}`;
    return record;
  }

  function fallBack(message, error) {
    // Only a failed request or an unreadable reply switches transports; an
    // exception thrown by the page's own callback never sends an invocation
    // a second time.
    console.warn('IPC custom protocol failed, Bridge will now use the postMessage interface instead', error);
    customProtocolIpcBlocked = true;
    sendByScriptMessage(message);
  }

  // Runs `go` once the page's policy is known to allow `url` (see above).
  function whenAllowed(url, message, go) {
    if (mapGet(allowedUrls, url) === true) {
      go();
      return;
    }
    promiseThen(
      nativeFetch(url, { __proto__: null, method: 'HEAD' }),
      () => {
        mapSet(allowedUrls, url, true);
        go();
      },
      (e) => fallBack(message, e)
    );
  }

  // Conversion and headers are done at once, so that a payload or header the
  // page cannot send fails the invocation itself, as it always has.
  function sendByCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = convertPayload(payload);
    // A plain array stands for byte values; fetch would send it as
    // comma-separated text otherwise.
    const body = isArray(data) ? new NativeUint8Array(data) : data;
    const headers = requestHeaders(options && options.headers, contentType, callback, error);
    const url = window.__BRIDGE_INTERNALS__.convertFileSrc(cmd, 'ipc');
    whenAllowed(url, message, () => {
      if (customProtocolIpcBlocked) {
        sendByScriptMessage(message);
        return;
      }
      mapSet(inFlight, callback, message);
      send('quarnel-invoke-fetch', { __proto__: null, url, headers, body, callback });
    });
  }

  // The message text without the key, which the relay adds: the page's
  // values through the converter and the envelope written here. Members whose
  // value has no JSON form are left out, as JSON.stringify would. Ids and a
  // command name are plain strings or numbers almost always; those need no
  // converter.
  function memberJson(value) {
    const type = typeof value;
    return type === 'string' || type === 'number' ? stringify(value) : toJson(value);
  }

  function sendByScriptMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    let text = '';
    let json = memberJson(cmd);
    if (json !== undefined) text += `,"cmd":${json}`;
    json = memberJson(callback);
    if (json !== undefined) text += `,"callback":${json}`;
    json = memberJson(error);
    if (json !== undefined) text += `,"error":${json}`;
    json = toJson({ ...options, customProtocolIpcBlocked });
    if (json !== undefined) text += `,"options":${json}`;
    json = toJson(payload);
    if (json !== undefined) text += `,"payload":${json}`;
    send('quarnel-invoke-message', `{${text.slice(1)}}`);
  }

  Object.defineProperty(window.__BRIDGE_INTERNALS__, 'postMessage', {
    value: (message) => {
      if (!customProtocolIpcBlocked && canUseCustomProtocol(message.cmd)) {
        sendByCustomProtocol(message);
      } else {
        sendByScriptMessage(message);
      }
    },
  });

  // The page's own script messages go to the native handler as they are,
  // through the relay, which adds this document's URL and nothing else.
  function postMessage(message) {
    send('quarnel-post', message);
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
