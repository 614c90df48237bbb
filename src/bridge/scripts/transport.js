// Transport: installs `__BRIDGE_INTERNALS__.postMessage`, which sends one
// invocation to the native side. The normal path is a POST to the `ipc` scheme;
// after the first network-level failure the page falls back to script messages
// through `window.ipc.postMessage` for the rest of this page load.
//
// The invoke key, the converter and the fallback flag live only in this
// closure: the installed function reads the key from here, so neither its text
// nor any property of the page exposes it.
//
// Page code runs after this script and may replace or wrap any built-in
// (monitoring libraries wrap `fetch`; some re-wrap request bodies). So every
// built-in used after document start is captured now and called without a
// lookup on the page's objects: the key travels only in values the page never
// gets hold of (a prototype-less header record and init object for `fetch`,
// and a message text assembled here), and what is sent cannot be bent.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const { convert: convertPayload, toJson } = __RAW_payload_converter__;
  let customProtocolIpcBlocked = false;

  // uncurry(f)(self, ...args) calls f with `self` as `this`, without looking
  // anything up on Function.prototype at call time.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const nativeFetch = window.fetch.bind(window);
  const NativeHeaders = Headers;
  const NativeUint8Array = Uint8Array;
  const headersGet = uncurry(Headers.prototype.get);
  const headersEntries = uncurry(Headers.prototype.entries);
  const headersIteratorNext = uncurry(Object.getPrototypeOf(new Headers().entries()).next);
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get);
  const readJson = uncurry(Response.prototype.json);
  const readText = uncurry(Response.prototype.text);
  const readArrayBuffer = uncurry(Response.prototype.arrayBuffer);
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const sendScriptMessage = window.ipc.postMessage;

  // The scheme is usable on every desktop system; where it is not, channel
  // data must still be pulled through it, since only it carries raw replies.
  function canUseCustomProtocol(cmd) {
    return osName !== 'android' || cmd === fetchChannelDataCommand;
  }

  // The request headers as a prototype-less record, which `fetch` reads
  // without calling anything the page could have replaced. Page headers go
  // first (normalised by the engine's own Headers: lower-case names, repeats
  // joined) so that the four bridge headers always win.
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
    record['bridge-invoke-key'] = invokeKey;
    return record;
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
    fetchReply(url, { __proto__: null, method: 'POST', body, headers }, callback, error, message);
  }

  async function fetchReply(url, init, callback, error, message) {
    let id;
    let data;
    try {
      const response = await nativeFetch(url, init);
      // Which callback the reply answers, and its data by content type (up to
      // its first comma).
      const replyHeaders = responseHeaders(response);
      id = headersGet(replyHeaders, 'Bridge-Response') === 'ok' ? callback : error;
      const type = headersGet(replyHeaders, 'Content-Type') || '';
      const comma = indexOf(type, ',');
      switch (comma === -1 ? type : slice(type, 0, comma)) {
        case 'application/json':
          data = await readJson(response);
          break;
        case 'text/plain':
          data = await readText(response);
          break;
        default:
          data = await readArrayBuffer(response);
      }
    } catch (e) {
      // Only a failed request or an unreadable reply switches transports; an
      // exception thrown by the page's own callback must not send the
      // invocation a second time.
      console.warn('IPC custom protocol failed, Bridge will now use the postMessage interface instead', e);
      customProtocolIpcBlocked = true;
      sendByScriptMessage(message);
      return;
    }
    window.__BRIDGE_INTERNALS__.runCallback(id, data);
  }

  // The message text: the page's values through the converter, the envelope
  // and the key written here, so that no page hook (a `toJSON`, a getter, a
  // wrapped JSON.stringify) ever sees the key. Members whose value has no JSON
  // form are left out, as JSON.stringify would.
  function sendByScriptMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const members = [
      ['cmd', cmd],
      ['callback', callback],
      ['error', error],
      ['options', { ...options, customProtocolIpcBlocked }],
      ['payload', payload],
    ];
    let text = '{';
    for (let i = 0; i < members.length; i += 1) {
      const json = toJson(members[i][1]);
      if (json !== undefined) text += `${stringify(members[i][0])}:${json},`;
    }
    text += `"__BRIDGE_INVOKE_KEY__":${stringify(invokeKey)}}`;
    sendScriptMessage(text);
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
})();
