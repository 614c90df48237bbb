#pragma once
// Errors of the window shell. Each kind has a fixed English message; `detail`
// fills its placeholder (the inner error's text or the offending value).

#include <string>

namespace quarnel::window {

enum class ErrorKind {
  CreateWebview,           // "failed to create webview: {reason}"
  CreateWindow,            // "failed to create window"
  InvalidLabel,            // labels with characters outside the allowed set
  WindowLabelTaken,        // "a window with label `{label}` already exists"
  WebviewLabelTaken,       // "a webview with label `{label}` already exists"
  DataUrl,                 // data: page URLs
  FailedToSendMessage,     // "failed to send message to the webview"
  FailedToReceiveMessage,  // "failed to receive message from webview"
  Json,                    // "JSON error: {error}"
  InvalidIcon,             // "invalid icon: {error}"
  FailedToGetMonitor,      // "failed to get monitor"
  FailedToGetCursorPosition,
  InvalidHeaderName,   // "Invalid header name: {error}"
  InvalidHeaderValue,  // "Invalid header value: {error}"
  InvalidStatusCode,   // "Invalid status code: {error}"
  InvalidMethod,       // "Invalid method: {error}"
  EventLoopClosed,     // "the event loop has been closed"
  InvalidProxyUrl,     // "Invalid proxy url"
  WindowNotFound,      // "window not found"
  FailedToRemoveDataStore,
  WebviewRuntimeNotFound,  // "Could not find the webview runtime, make sure it is installed"
  Plugin,                  // a command group's own failure; detail is its message
  Platform,                // the window shell cannot start; detail says why
  Menu,                    // "failed to build the application menu: {reason}"
};

struct Error {
  ErrorKind kind;
  std::string detail;

  // The display text: the fixed message with the detail in place.
  std::string message() const;
  // A debugging form that names the kind as well, for "running the
  // application failed" reports.
  std::string debug() const;

  bool operator==(const Error&) const = default;
};

inline Error make_error(ErrorKind kind, std::string detail = {}) { return Error{kind, std::move(detail)}; }

}  // namespace quarnel::window
