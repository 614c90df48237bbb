// The `ipc` scheme request as the engine hands it over: method, URI, headers
// and body, all chosen by the page.
//
// Input: the method on the first line, the URI on the second, then one
// "Name: value" header a line up to an empty line; the rest is the body.

#include "bridge/ipc_request.hpp"

#include <string>

#include "fuzz_input.hpp"
#include "support/json_text.hpp"
#include "support/utf8.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view method = input.line();
  const std::string_view uri = input.line();
  bridge::Headers headers;
  while (!input.empty()) {
    const std::string_view line = input.line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  const std::string_view body = input.rest();
  const auto body_bytes = [body] { return bridge::Bytes(body.begin(), body.end()); };

  QUARNEL_FUZZ_CHECK(support::is_valid_utf8(bridge::command_from_uri(uri)));

  // The body is read at most once, and only for a request whose headers pass.
  int reads = 0;
  const auto request = bridge::parse_ipc_request(uri, headers, [&] {
    ++reads;
    return body_bytes();
  });
  QUARNEL_FUZZ_CHECK(reads <= 1);
  if (request) {
    QUARNEL_FUZZ_CHECK(request->command == bridge::command_from_uri(uri));
    QUARNEL_FUZZ_CHECK(request->headers == headers);
  }

  // The whole handler, with a dispatcher stand-in that answers with what it
  // received, so that every kind of reply is built from page data.
  int replies = 0;
  const bridge::Dispatch dispatch = [](bridge::InvocationRequest request, bridge::Responder respond) {
    if (const auto* json = std::get_if<nlohmann::json>(&request.body)) {
      if (request.callback % 2)
        respond(bridge::JsonText{support::dump_json(*json)});
      else
        respond(bridge::Failure{*json});
    } else {
      respond(bridge::RawBytes{std::get<bridge::Bytes>(request.body)});
    }
  };
  bridge::answer_ipc_request(
      method, uri, headers, body_bytes, true, dispatch, [&](bridge::SchemeResponse reply) {
        ++replies;
        QUARNEL_FUZZ_CHECK(reply.status == 200 || reply.status == 405 || reply.status == 500);
      });
  QUARNEL_FUZZ_CHECK(replies == 1);
  return 0;
}
