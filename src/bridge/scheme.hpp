#pragma once
// A request to one of the program's custom URL schemes (`ipc`, `bridge`, and
// those of groups and tests), as the page made it, and the answer to it. One
// shape from the engine's handler to the bridge and back: the platform fills
// the request in and completes the response, the bridge and the own scheme
// answer it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/webview.hpp"
#include "support/http_header.hpp"

namespace quarnel::bridge {

struct SchemeRequest {
  std::string method;
  std::string uri;
  support::Headers headers;
  // Reads the whole body. Valid only while the handler runs (on the main
  // thread), and at most once. Reading is left to the handler because the
  // engine cannot hand over every kind of body safely (blob bodies bring it
  // down), so a handler reads only bodies it has reason to trust.
  std::move_only_function<std::vector<std::uint8_t>()> read_body;

  // The first header of that name, compared case-insensitively.
  const std::string* header(std::string_view name) const { return support::find_header(headers, name); }
};

struct SchemeResponse {
  // Fails the request at the network level instead of answering it (the
  // page's fetch rejects); status, headers and body are then unused.
  bool network_error = false;
  int status = 200;
  // Every header, Content-Type included, goes into the response's header map,
  // in the order the page should see them.
  support::Headers headers;
  std::vector<std::uint8_t> body;
};

// Answers one scheme request exactly once. It may be called, or dropped, on
// any thread: the platform completes the request on the main thread. Dropping
// it without a call releases the request unanswered.
using SchemeResponder = std::move_only_function<void(SchemeResponse)>;
// What answers a scheme's requests, called by the platform on the main thread
// with the id of the webview whose page made the request.
using SchemeHandler = std::function<void(WebviewId, SchemeRequest, SchemeResponder)>;

}  // namespace quarnel::bridge
