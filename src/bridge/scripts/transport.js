// Transport: installs `__BRIDGE_INTERNALS__.postMessage`, which sends one
// invocation to the native side. The normal path is a POST to the `ipc` scheme;
// after the first network-level failure the page falls back to script messages
// through `window.ipc.postMessage` for the rest of this page load.
//
// The invoke key, the converter and the fallback flag live only in this
// closure: the installed function reads the key from here, so neither its text
// nor any property of the page exposes it.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const convertPayload = __RAW_payload_converter__;
  let customProtocolIpcBlocked = false;

  // The scheme is usable on every desktop system; where it is not, channel
  // data must still be pulled through it, since only it carries raw replies.
  function canUseCustomProtocol(cmd) {
    return osName !== 'android' || cmd === fetchChannelDataCommand;
  }

  // Maps a reply to the callback it answers and the data the callback gets.
  function readReply(response, callback, error) {
    const id = response.headers.get('Bridge-Response') === 'ok' ? callback : error;
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    let body;
    switch (contentType) {
      case 'application/json':
        body = response.json();
        break;
      case 'text/plain':
        body = response.text();
        break;
      default:
        body = response.arrayBuffer();
    }
    return body.then((data) => [id, data]);
  }

  function sendByCustomProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = convertPayload(payload);
    // Page headers go first so that the four bridge headers always win.
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Bridge-Callback', String(callback));
    headers.set('Bridge-Error', String(error));
    headers.set('Bridge-Invoke-Key', invokeKey);
    // A plain array stands for byte values; fetch would send it as
    // comma-separated text otherwise.
    const body = Array.isArray(data) ? new Uint8Array(data) : data;
    fetch(window.__BRIDGE_INTERNALS__.convertFileSrc(cmd, 'ipc'), { method: 'POST', body, headers })
      .then((response) => readReply(response, callback, error))
      .then(
        ([id, result]) => window.__BRIDGE_INTERNALS__.runCallback(id, result),
        // Only a failed request or an unreadable reply switches transports; an
        // exception thrown by the page's own callback must not send the
        // invocation a second time.
        (e) => {
          console.warn('IPC custom protocol failed, Bridge will now use the postMessage interface instead', e);
          customProtocolIpcBlocked = true;
          sendByScriptMessage(message);
        }
      );
  }

  function sendByScriptMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const { data } = convertPayload({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked },
      payload,
      __BRIDGE_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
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
