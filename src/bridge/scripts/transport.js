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
// (monitoring libraries wrap `fetch` or `console`; some re-wrap request
// bodies), so every built-in used after document start is captured now and
// called without a lookup on the page's objects. An invocation is answered
// exactly once whatever the page replaced: what cannot be sent fails it at
// once, and what fails after it left (a fallback that cannot convert the
// payload any more) runs its error callback.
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
  const nativeConsole = console;
  const warn = uncurry(console.warn);
  const defineProperty = Object.defineProperty;
  const isView = ArrayBuffer.isView;
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag = getter(TypedArrayPrototype, Symbol.toStringTag);
  const typedArraySet = uncurry(TypedArrayPrototype.set);
  const typedArrayLength = getter(TypedArrayPrototype, 'length');
  const viewGetters = (proto) => ({
    __proto__: null,
    buffer: getter(proto, 'buffer'),
    offset: getter(proto, 'byteOffset'),
    length: getter(proto, 'byteLength'),
  });
  const typedArrayView = viewGetters(TypedArrayPrototype);
  const dataViewView = viewGetters(DataView.prototype);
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
  const parseJson = JSON.parse;
  const stringSlice = uncurry(String.prototype.slice);
  const stringIndexOf = uncurry(String.prototype.indexOf);
  const isArray = Array.isArray;
  const enqueueMicrotask = queueMicrotask.bind(window);
  // The document's URL as the engine has it now. The engine defines `href`
  // on the location object itself; its getter, taken now, reads the URL
  // whatever the page later puts on Location.prototype.
  const pageLocation = window.location;
  const hrefOf = uncurry(
    (
      Object.getOwnPropertyDescriptor(pageLocation, 'href') ||
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(pageLocation), 'href')
    ).get
  );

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

  // Invocations for the relay to fetch: the first of a task crosses to the
  // relay at once, and those that follow it in the same task go together in
  // one event once the task's own code is done (a microtask), instead of an
  // event and a copy between the worlds each. One invocation at a time waits
  // for nothing; a thousand made at once cross in two events. A batch whose
  // bodies or texts pass `heldTogether` characters or bytes crosses as soon
  // as it does, so that a task sending large payloads holds no more of them
  // here than that.
  const heldTogether = 1 << 20;
  let fetches = null;

  function flushFetches() {
    const batch = fetches;
    fetches = null;
    if (batch.length > 0) send('quarnel-invoke-fetch', batch);
  }

  function sendFetch(request) {
    if (fetches === null) {
      fetches = { __proto__: null, length: 0, size: 0 };
      enqueueMicrotask(flushFetches);
      send('quarnel-invoke-fetch', typeof request === 'string' ? request : { __proto__: null, 0: request, length: 1 });
      return;
    }
    fetches[fetches.length] = request;
    fetches.length += 1;
    const body = typeof request === 'string' ? request : request.body;
    // Text or the bridge's own bytes; a payload with no JSON form has none.
    fetches.size += typeof body === 'string' ? body.length : isView(body) ? typedArrayLength(body) : 0;
    if (fetches.size >= heldTogether) {
      const batch = fetches;
      fetches = { __proto__: null, length: 0, size: 0 };
      send('quarnel-invoke-fetch', batch);
    }
  }

  // Script messages cross the same way: the first of a task at once, and
  // those after it in the same task together, in order. The relay sends
  // each with the URL of the document as it was when it was posted: it reads
  // that URL itself for the first, and a batch says the URL its messages
  // were posted at (the relay accepts only one this document could have had,
  // see there). A URL that changes between two messages (history.pushState)
  // ends the batch before it; a batch past `heldTogether` crosses at once.
  // Each entry is the text with one letter before it: `k` for an
  // invocation, to which the relay adds the key, `p` for a text the page
  // posted itself.
  let posts = null;

  function flushPosts() {
    const batch = posts;
    posts = null;
    if (batch !== null && batch.length > 0) send('quarnel-posts', batch);
  }

  function sendPost(type, letter, text) {
    const url = hrefOf(pageLocation);
    if (posts !== null && posts.url !== url) flushPosts();
    if (posts === null) {
      posts = { __proto__: null, url, length: 0, size: 0 };
      enqueueMicrotask(flushPosts);
      send(type, text);
      return;
    }
    posts[posts.length] = letter + text;
    posts.length += 1;
    posts.size += text.length;
    if (posts.size >= heldTogether) {
      const batch = posts;
      posts = { __proto__: null, url, length: 0, size: 0 };
      send('quarnel-posts', batch);
    }
  }

  // The relay's answers come the same way: those that become ready in one
  // task after its first come together. An exception from one answer's
  // callback is reported as it would be from a listener of its own, and the
  // answers after it are still delivered.
  function onReply(event) {
    const detail = eventDetail(event);
    const batch = typeof detail === 'string' ? [detail] : detail;
    if (batch === null || typeof batch !== 'object') return;
    const count = batch.length;
    for (let i = 0; i < count; i += 1) {
      try {
        const answer = batch[i];
        if (typeof answer === 'string') answerText(answer);
        else answerOne(answer);
      } catch (e) {
        enqueueMicrotask(() => {
          throw e;
        });
      }
    }
  }

  // An answer as a text (see the relay): the callback id, a line break, `o`
  // or `e` for an answer or a refusal, `j` for JSON text or `t` for text, and
  // the reply's body. JSON is read here, in the page's world; a reply that
  // does not parse is unreadable, as it is in the relay.
  function answerText(text) {
    const lineBreak = stringIndexOf(text, '\n');
    if (lineBreak === -1) return;
    const callback = +stringSlice(text, 0, lineBreak);
    const message = mapGet(inFlight, callback);
    if (message === undefined) return;
    mapDelete(inFlight, callback);
    const body = stringSlice(text, lineBreak + 3);
    let data = body;
    if (text[lineBreak + 2] === 'j') {
      try {
        data = parseJson(body);
      } catch (e) {
        fallBack(message, new NativeError(e.message));
        return;
      }
    }
    window.__BRIDGE_INTERNALS__.runCallback(text[lineBreak + 1] === 'o' ? message.callback : message.error, data);
  }

  function answerOne(answer) {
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

  // The page's own request headers as a prototype-less record, normalised by
  // the engine's own Headers (lower-case names, repeats joined), or null.
  function pageHeaderRecord(pageHeaders) {
    if (!pageHeaders) return null;
    const record = { __proto__: null };
    const entries = headersEntries(new NativeHeaders(pageHeaders));
    for (let step = headersIteratorNext(entries); !step.done; step = headersIteratorNext(entries)) {
      record[step.value[0]] = step.value[1];
    }
    return record;
  }

  // One invocation as the relay fetches it. A text wherever it can be one,
  // since a text crosses between the worlds for a fraction of what a record
  // of records costs: the callback and error ids, the content type, the URL
  // and the page's headers as JSON (or nothing), one to a line, then the
  // JSON body (none but the body, which comes last, can hold a line break).
  // Otherwise a record: a raw body, a payload with no JSON form, ids that
  // are not numbers (a page that calls `postMessage` itself). Page headers
  // go first in the record so that the bridge's headers always win; the
  // relay does the same with a text, and adds the key to either.
  function fetchRequest(url, contentType, pageHeaders, body, callback, error) {
    if (typeof body === 'string' && typeof callback === 'number' && typeof error === 'number') {
      return `${callback}\n${error}\n${contentType}\n${url}\n${pageHeaders === null ? '' : stringify(pageHeaders)}\n${body}`;
    }
    const headers = pageHeaders === null ? { __proto__: null } : pageHeaders;
    headers['content-type'] = contentType;
    headers['bridge-callback'] = `${callback}`;
    headers['bridge-error'] = `${error}`;
    return { __proto__: null, url, headers, body, callback };
  }

  // Sends again by script message an invocation that has already left
  // `postMessage`: a payload that no longer converts (a buffer detached since,
  // a `toJSON` that throws now) fails the invocation instead of leaving it
  // unanswered.
  function resend(message) {
    try {
      sendByScriptMessage(message);
    } catch (e) {
      window.__BRIDGE_INTERNALS__.runCallback(message.error, e);
    }
  }

  function fallBack(message, error) {
    // Only a failed request or an unreadable reply switches transports; an
    // exception thrown by the page's own callback never sends an invocation
    // a second time.
    warn(nativeConsole, 'IPC custom protocol failed, Bridge will now use the postMessage interface instead', error);
    customProtocolIpcBlocked = true;
    resend(message);
  }

  // Runs `go` once the page's policy is known to allow `url` (see above).
  function whenAllowed(url, message, go) {
    if (mapGet(allowedUrls, url) === true) {
      go();
      return;
    }
    // `then` would look up the promise's constructor, and through it a
    // species the page may have replaced on Promise; an own `constructor` of
    // undefined makes it use the engine's own.
    const probe = nativeFetch(url, { __proto__: null, method: 'HEAD' });
    defineProperty(probe, 'constructor', { __proto__: null, value: undefined });
    promiseThen(
      probe,
      () => {
        mapSet(allowedUrls, url, true);
        go();
      },
      (e) => fallBack(message, e)
    );
  }

  // A raw body as bytes of the bridge's own, copied now: the page can no
  // longer detach, resize or change what is sent while the probe runs, and
  // the relay always receives something it can copy. A plain array stands for
  // byte values (fetch would send it as comma-separated text otherwise). A
  // detached buffer fails here with the engine's own TypeError, as it does in
  // the converter on the script-message path.
  function bodyBytes(data) {
    let bytes;
    if (isArray(data)) {
      const length = data.length;
      bytes = new NativeUint8Array(length);
      for (let i = 0; i < length; i += 1) bytes[i] = data[i];
      return bytes;
    }
    if (isView(data)) {
      // A view whose buffer was detached, or shrunk below it, holds no bytes.
      const view = typedArrayTag(data) === undefined ? dataViewView : typedArrayView;
      const length = view.length(data);
      if (length === 0) return new NativeUint8Array(0);
      bytes = new NativeUint8Array(view.buffer(data), view.offset(data), length);
    } else {
      bytes = new NativeUint8Array(data);
    }
    const copy = new NativeUint8Array(typedArrayLength(bytes));
    typedArraySet(copy, bytes);
    return copy;
  }

  // The command's URL on the scheme. The URL parser drops a last path
  // segment of `.` or `..` (and of their %2E forms), so those two names are
  // sent with a `;` after them, which the native side takes off again; no
  // other name can end so, since encodeURIComponent escapes every `;`.
  function commandUrl(cmd) {
    const url = window.__BRIDGE_INTERNALS__.convertFileSrc(cmd, 'ipc');
    return cmd === '.' || cmd === '..' ? `${url};` : url;
  }

  // Conversion and headers are done at once, so that a payload or header the
  // page cannot send fails the invocation itself, as it always has.
  function sendByCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = convertPayload(payload);
    const body = contentType === 'application/json' ? data : bodyBytes(data);
    const pageHeaders = pageHeaderRecord(options && options.headers);
    const url = commandUrl(cmd);
    const request = fetchRequest(url, contentType, pageHeaders, body, callback, error);
    whenAllowed(url, message, () => {
      if (customProtocolIpcBlocked) {
        resend(message);
        return;
      }
      mapSet(inFlight, callback, message);
      sendFetch(request);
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

  // The members are joined by plain concatenation: no string method the
  // page could have replaced takes part.
  function sendByScriptMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    let text = '';
    const add = (name, json) => {
      if (json !== undefined) text += `${text === '' ? '' : ','}"${name}":${json}`;
    };
    add('cmd', memberJson(cmd));
    add('callback', memberJson(callback));
    add('error', memberJson(error));
    add('options', toJson({ ...options, customProtocolIpcBlocked }));
    add('payload', toJson(payload));
    sendPost('quarnel-invoke-message', 'k', `{${text}}`);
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
  // through the relay, which adds this document's URL and nothing else. A
  // script message is a text: any other value (a number, an object, a symbol,
  // a function) is refused here, the same way every time, rather than being
  // turned into some text, or into nothing, on its way between the worlds.
  function postMessage(message) {
    if (typeof message !== 'string') throw new NativeTypeError('window.ipc.postMessage takes a string');
    sendPost('quarnel-post', 'p', message);
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
