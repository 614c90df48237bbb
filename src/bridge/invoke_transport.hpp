#pragma once
// The native ends of the two invoke transports, each one pass from the
// platform to the dispatcher and back. The platform calls them directly:
// the `ipc` scheme's handler with the request, and the script-message
// handler with the text a page posted. The webview is found in the registry,
// the page's key is compared once (for a scheme request: after its headers
// passed, before its body is read), the invocation dispatched, and the
// answer goes back through the platform's responder, or as a script through
// the platform's script sink.

#include <memory>
#include <string>

#include "bridge/dispatcher.hpp"
#include "bridge/registry.hpp"
#include "bridge/scheme.hpp"
#include "bridge/webview.hpp"

namespace quarnel::bridge {

class InvokeTransport : public std::enable_shared_from_this<InvokeTransport> {
 public:
  // `dispatcher` and `webviews` must outlive every handler handed out;
  // scripts for pages go to `pages`.
  InvokeTransport(Dispatcher& dispatcher, const Registry& webviews, ScriptSink pages);

  // The `ipc` scheme's handler and the script-message handler. Each keeps
  // this transport alive.
  SchemeHandler scheme_handler();
  MessageHandler message_handler();

  // One `ipc` scheme request (see answer_ipc_request for the replies).
  void answer_scheme(WebviewId webview, SchemeRequest request, SchemeResponder respond) const;
  // One script message; answered with a result script in the page, or a
  // console error when it cannot be read.
  void answer_message(WebviewId webview, const std::string& text, const std::string& page_url) const;

  // What the dispatcher and the commands know of a webview: its labels, read
  // from the registry, and its page, reached through the sink.
  WebviewContext webview_context(const WebviewRecord& webview) const;

 private:
  Dispatcher& dispatcher_;
  const Registry& webviews_;
  ScriptSink pages_;
};

}  // namespace quarnel::bridge
