// The relay: the shell's side of the bridge. It runs in a script world of the
// shell's own, injected at document start into the top-level document only,
// where no page script can see, call or change anything; the native
// script-message handler is registered in this world alone.
//
// It is the only script that holds the invoke key, and the only one that
// sends anything carrying it. The page's side (the transport, in the page's
// world) hands invocations over the private line without the key: the relay
// sends them to the `ipc` scheme with the key header and hands the reply
// back, or posts them as script messages with the key added. So no page
// script, however early it runs and whatever built-ins it replaces, can read
// the key; and since the relay sends only text or bytes, no page can bring a
// body to the native side that the engine cannot hand over.
//
// Each script message goes out with the URL of the document that posted it,
// as it was when it posted, never a later page's: one text, the URL, a line
// break and the message. A URL as the engine writes it never holds a line
// break, and a text crosses to the native side without the copying that a
// record's members cost on both sides of the engine. The messages a page
// made in one task after its first go in arrays of such texts.
(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const handler = window.webkit.messageHandlers.ipc;

  // The key goes first in a message text: it is then a whole member before
  // any byte the page chose, and nothing the page puts after it (a broken
  // text, a second key member) can make a parse error or an answer quote it.
  const keyMember = `{"__BRIDGE_INVOKE_KEY__":${JSON.stringify(invokeKey)},`;

  // Messages of one batch go to the native side in arrays of this many
  // texts at most, or of this many characters once it is reached: the native
  // side reads each array as one, so it begins on the first while the next
  // is still on its way, and a batch of large texts is not one huge message.
  const postedTogether = 128;
  const postedTogetherSize = 1 << 20;

  function post(message) {
    handler.postMessage(`${window.location.href}\n${message}`);
  }

  // The URL a batch of messages says they were posted at, if this document
  // could have had it: the URL it has now, or one that history.pushState
  // could have made of it (the same scheme, user and host; any path for
  // http and https, the same path for a file, otherwise only another
  // fragment), written as the engine writes URLs. What the page's world says
  // can thus never take the messages to another site or out of the document;
  // anything else is sent with the URL the document has now.
  function postedAt(claimed) {
    const now = window.location.href;
    if (claimed === now || typeof claimed !== 'string') return now;
    let target;
    try {
      target = new URL(claimed);
    } catch (e) {
      return now;
    }
    const here = new URL(now);
    const sameSite =
      target.href === claimed &&
      target.protocol === here.protocol &&
      target.username === here.username &&
      target.password === here.password &&
      target.host === here.host;
    if (!sameSite) return now;
    if (target.protocol === 'http:' || target.protocol === 'https:') return claimed;
    if (target.pathname !== here.pathname) return now;
    return target.protocol === 'file:' || target.search === here.search ? claimed : now;
  }

  // How a reply is read: by its content type up to the first comma.
  function replyType(response) {
    const type = response.headers.get('Content-Type') || '';
    const comma = type.indexOf(',');
    return comma === -1 ? type : type.slice(0, comma);
  }

  // One invocation over the `ipc` scheme. The reply names the invocation by
  // its callback id; a request that fails, or a reply that cannot be read,
  // comes back as the failure, for the transport to fall back on. The answer
  // to an invocation that came as a text (see the transport) is a text too
  // where its body is one: the id, a line break, `o` or `e` (answer or
  // refusal), `j` or `t` (JSON text, which the transport reads, or text) and
  // the body. A record otherwise: bytes, and failures.
  async function fetchInvocation(request, reply, asText) {
    const { url, headers, body, callback } = request;
    let answer;
    try {
      headers['bridge-invoke-key'] = invokeKey;
      const response = await fetch(url, { method: 'POST', body, headers });
      const ok = response.headers.get('Bridge-Response') === 'ok';
      const type = replyType(response);
      const json = type === 'application/json';
      if (json || type === 'text/plain') {
        const text = await response.text();
        answer = asText
          ? `${callback}\n${ok ? 'o' : 'e'}${json ? 'j' : 't'}${text}`
          : { callback, ok, data: json ? JSON.parse(text) : text, failure: null };
      } else {
        answer = { callback, ok, data: await response.arrayBuffer(), failure: null };
      }
    } catch (e) {
      answer = { callback, ok: false, data: null, failure: { name: String(e.name), message: String(e.message) } };
    }
    reply(answer);
  }

  // An invocation the transport sent as a text: the callback and error ids,
  // the content type, the URL, the page's headers as JSON or nothing, and
  // the body, one to a line. The page's headers go first, so that the
  // bridge's own always win.
  function fetchText(text, reply) {
    const fields = [];
    let at = 0;
    for (let i = 0; i < 5; i += 1) {
      const end = text.indexOf('\n', at);
      if (end === -1) return;
      fields.push(text.slice(at, end));
      at = end + 1;
    }
    const [callback, error, contentType, url, pageHeaders] = fields;
    const headers = pageHeaders === '' ? {} : JSON.parse(pageHeaders);
    headers['content-type'] = contentType;
    headers['bridge-callback'] = callback;
    headers['bridge-error'] = error;
    // The id as the number the transport keeps the invocation under.
    fetchInvocation({ url, headers, body: text.slice(at), callback: +callback }, reply, true);
  }

  __RAW_private_line__((line) => {
    // Answers go back as the transport sends invocations: the first of a
    // task at once, those ready later in the same task together.
    let answers = null;
    const send = (batch) => line.dispatchEvent(new CustomEvent('quarnel-reply', { detail: batch }));
    const flushAnswers = () => {
      const batch = answers;
      answers = null;
      if (batch.length > 0) send(batch);
    };
    const reply = (answer) => {
      if (answers === null) {
        answers = [];
        queueMicrotask(flushAnswers);
        send(typeof answer === 'string' ? answer : [answer]);
        return;
      }
      answers.push(answer);
    };
    line.addEventListener('quarnel-post', (event) => post(event.detail));
    line.addEventListener('quarnel-invoke-message', (event) => {
      const text = event.detail;
      if (typeof text === 'string' && text[0] === '{') post(keyMember + text.slice(1));
    });
    line.addEventListener('quarnel-posts', (event) => {
      const batch = event.detail;
      if (batch === null || typeof batch !== 'object') return;
      const url = postedAt(batch.url);
      const count = batch.length;
      let texts = [];
      let size = 0;
      for (let i = 0; i < count; i += 1) {
        const entry = batch[i];
        let text;
        if (typeof entry !== 'string') continue;
        if (entry[0] === 'p') text = `${url}\n${entry.slice(1)}`;
        else if (entry[0] === 'k' && entry[1] === '{') text = `${url}\n${keyMember}${entry.slice(2)}`;
        else continue;
        texts.push(text);
        size += text.length;
        if (texts.length === postedTogether || size >= postedTogetherSize) {
          handler.postMessage(texts);
          texts = [];
          size = 0;
        }
      }
      if (texts.length > 0) handler.postMessage(texts);
    });
    const fetchOne = (request) => {
      if (typeof request === 'string') fetchText(request, reply);
      else if (request !== null && typeof request === 'object') fetchInvocation(request, reply, false);
    };
    line.addEventListener('quarnel-invoke-fetch', (event) => {
      const batch = event.detail;
      if (typeof batch === 'string') {
        fetchOne(batch);
        return;
      }
      if (batch === null || typeof batch !== 'object') return;
      const count = batch.length;
      for (let i = 0; i < count; i += 1) fetchOne(batch[i]);
    });
  });
})();
