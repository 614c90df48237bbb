#include "bridge/invoke_transport.hpp"

#include "bridge/ipc_request.hpp"

namespace quarnel::bridge {

InvokeTransport::InvokeTransport(Dispatcher& dispatcher, const Registry& webviews, ScriptSink pages)
    : dispatcher_(dispatcher), webviews_(webviews), pages_(std::move(pages)) {}

SchemeHandler InvokeTransport::scheme_handler() {
  return [self = shared_from_this()](WebviewId webview, SchemeRequest request, SchemeResponder respond) {
    self->answer_scheme(webview, std::move(request), std::move(respond));
  };
}

MessageHandler InvokeTransport::message_handler() {
  return [self = shared_from_this()](WebviewId webview, const std::string& text, const std::string& url) {
    self->answer_message(webview, text, url);
  };
}

WebviewContext InvokeTransport::webview_context(const WebviewRecord& webview) const {
  return WebviewContext{
      .webview_label = webview.label,
      .window_label = [&webviews = webviews_, label = webview.label]() -> std::optional<std::string> {
        const auto record = webviews.webview(label);
        if (!record) return std::nullopt;
        return record->window_label;
      },
      .evaluate = [pages = pages_,
                   id = webview.id](std::string script) { return pages(id, std::move(script)); },
  };
}

void InvokeTransport::answer_scheme(WebviewId webview, SchemeRequest request, SchemeResponder respond) const {
  const auto record = webviews_.webview_by_id(webview);
  // The key is compared when the parser comes to the body, after every header
  // check: a request whose key does not match is dropped unanswered, and its
  // body is never read. That keeps bodies the engine cannot hand over safely
  // (blobs) away from pages without the key.
  bool key_matched = false;
  auto read_body = [this, &request, &key_matched]() -> Bytes {
    const std::string* key = request.header("Bridge-Invoke-Key");
    key_matched = key && dispatcher_.key_matches(*key);
    if (!key_matched) return {};
    return request.read_body();
  };
  answer_ipc_request(
      request.method, request.uri, request.headers, std::move(read_body), record.has_value(),
      [this, &record, &key_matched](InvocationRequest invocation, Responder answer) {
        if (key_matched)
          dispatcher_.dispatch_checked(webview_context(*record), std::move(invocation), std::move(answer));
      },
      std::move(respond));
}

void InvokeTransport::answer_message(WebviewId webview, const std::string& text,
                                     const std::string& page_url) const {
  const auto record = webviews_.webview_by_id(webview);
  if (!record) return;  // the webview has gone: nobody to answer
  const auto context = webview_context(*record);
  const auto url = support::Url::parse(page_url);
  if (!url) {
    (void)context.evaluate(console_error_script("invalid page URL"));
    return;
  }
  answer_script_message(
      text, *url,
      [this, &context](InvocationRequest invocation, Responder answer) {
        dispatcher_.dispatch(context, std::move(invocation), std::move(answer));
      },
      context.evaluate);
}

}  // namespace quarnel::bridge
