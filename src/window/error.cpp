/*
 * Turns an error's kind and detail into display text. One switch pairs each kind with a name and a
 * message format; `message` fills the format with the detail, and `debug` wraps that finished
 * message in the name, so both texts share one wording.
 */
#include "window/error.hpp"

#include <fmt/format.h>

namespace quarnel::window {

namespace {

struct Entry {
  const char* name;
  const char* format;  // "{}" stands for the detail
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind without a case. The name can differ from the enumerator: `WindowLabelTaken` gives
// "WindowLabelAlreadyExists".
Entry entry(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::CreateWebview:
      return {"CreateWebview", "failed to create webview: {}"};
    case ErrorKind::CreateWindow:
      return {"CreateWindow", "failed to create window"};
    case ErrorKind::InvalidLabel:
      return {"InvalidLabel",
              "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`."};
    case ErrorKind::WindowLabelTaken:
      return {"WindowLabelAlreadyExists", "a window with label `{}` already exists"};
    case ErrorKind::WebviewLabelTaken:
      return {"WebviewLabelAlreadyExists", "a webview with label `{}` already exists"};
    case ErrorKind::DataUrl:
      return {"DataUrlUnsupported", "data URLs are not supported without the `webview-data-url` feature."};
    case ErrorKind::FailedToSendMessage:
      return {"FailedToSendMessage", "failed to send message to the webview"};
    case ErrorKind::FailedToReceiveMessage:
      return {"FailedToReceiveMessage", "failed to receive message from webview"};
    case ErrorKind::Json:
      return {"Json", "JSON error: {}"};
    case ErrorKind::InvalidIcon:
      return {"InvalidIcon", "invalid icon: {}"};
    case ErrorKind::FailedToGetMonitor:
      return {"FailedToGetMonitor", "failed to get monitor"};
    case ErrorKind::FailedToGetCursorPosition:
      return {"FailedToGetCursorPosition", "failed to get cursor position"};
    case ErrorKind::InvalidHeaderName:
      return {"InvalidHeaderName", "Invalid header name: {}"};
    case ErrorKind::InvalidHeaderValue:
      return {"InvalidHeaderValue", "Invalid header value: {}"};
    case ErrorKind::InvalidStatusCode:
      return {"InvalidStatusCode", "Invalid status code: {}"};
    case ErrorKind::InvalidMethod:
      return {"InvalidMethod", "Invalid method: {}"};
    case ErrorKind::EventLoopClosed:
      return {"EventLoopClosed", "the event loop has been closed"};
    case ErrorKind::InvalidProxyUrl:
      return {"InvalidProxyUrl", "Invalid proxy url"};
    case ErrorKind::WindowNotFound:
      return {"WindowNotFound", "window not found"};
    case ErrorKind::FailedToRemoveDataStore:
      return {"FailedToRemoveDataStore", "failed to remove data store"};
    case ErrorKind::WebviewRuntimeNotFound:
      return {"WebviewRuntimeNotFound", "Could not find the webview runtime, make sure it is installed"};
    case ErrorKind::Menu:
      return {"Menu", "failed to build the application menu: {}"};
    case ErrorKind::Plugin:
      return {"Plugin", "{}"};
    case ErrorKind::Platform:
      return {"Platform", "{}"};
  }
  // Reached only by a value that matches no enumerator, such as one made by a cast; the message is
  // then the bare detail.
  return {"Unknown", "{}"};
}

}  // namespace

// The format is picked at run time, hence `fmt::runtime`. Formats without a placeholder simply
// ignore the detail, and braces inside the detail are not parsed again.
std::string Error::message() const { return fmt::format(fmt::runtime(entry(kind).format), detail); }

// `{:?}` quotes and escapes the message, so `WindowNotFound` gives `WindowNotFound("window not
// found")`.
std::string Error::debug() const {
  const std::string text = message();
  return fmt::format("{}({:?})", entry(kind).name, text);
}

}  // namespace quarnel::window
