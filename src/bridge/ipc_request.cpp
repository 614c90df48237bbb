/*
 * Turns the two forms a page's call can take, an HTTP-like request or a posted JSON text, into one
 * InvocationRequest, and turns the answer back into a reply or a script. Both entry points work
 * alike: parse, report a parse failure straight back, else pass the request to the dispatch
 * function with a responder that owns what it needs to answer later. The parsers stop at the first
 * failure and return its message as the error of a std::expected. No state is kept between calls.
 */
#include "bridge/ipc_request.hpp"

#include <fmt/format.h>

#include <utility>

#include "bridge/js_escape.hpp"
#include "bridge/result_script.hpp"
#include "support/http_header.hpp"
#include "support/json_text.hpp"
#include "support/mime.hpp"
#include "support/percent_encoding.hpp"
#include "support/utf8.hpp"

namespace quarnel::bridge {

namespace {

using nlohmann::json;
using support::is_header_name;
using support::is_header_value;
using support::is_visible_ascii;
using support::parse_u32;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kJson = "application/json";

// The view borrows from `bytes`, so the vector must outlive every use of it.
std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The last stage of every reply.
void add_cors_headers(Headers& headers) {
  // Runs after a reply's own headers are set, because reply_for assigns the whole list and would
  // wipe out earlier entries. Without the expose line, a page of another origin could not read
  // Bridge-Response from its script.
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", "Bridge-Response");
}

// The three checks of a numeric id header (Bridge-Callback, Bridge-Error).
std::expected<std::uint32_t, std::string> id_header(const Headers& headers, std::string_view name,
                                                    std::string_view what) {
  // `name` is the header looked up and `what` the word used in the later messages: an absent id
  // gives "missing Bridge-Callback header", while the value "abc" gives "Bridge callback header
  // value must be a numeric string".
  const std::string* value = find_header(headers, name);
  if (!value) return std::unexpected(fmt::format("missing {} header", name));
  if (!is_visible_ascii(*value))
    return std::unexpected(fmt::format("Bridge {} header value must be a string", what));
  const auto id = parse_u32(*value);
  if (!id) return std::unexpected(fmt::format("Bridge {} header value must be a numeric string", what));
  return *id;
}

// Returning std::unexpected rather than a full std::expected lets one helper serve callers whose
// success types differ: an id, a string, headers or a whole request.
std::unexpected<std::string> missing_field(std::string_view name) {
  return std::unexpected(fmt::format("missing field `{}`", name));
}

std::unexpected<std::string> invalid_type(std::string_view name, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type for field `{}`: expected {}", name, expected));
}

std::expected<CallbackId, std::string> id_field(const json& message, std::string_view name) {
  const auto it = message.find(name);
  if (it == message.end()) return missing_field(name);
  // The JSON type is tested first, so -1 (signed), 1.0 (floating) and "7" (string) are refused
  // before the range is looked at. 4294967295 passes and 4294967296 does not, so the cast below
  // cannot cut off bits.
  if (!it->is_number_unsigned() || it->get<json::number_unsigned_t>() > 0xFFFF'FFFFu)
    return invalid_type(name, "a 32-bit unsigned integer");
  return static_cast<CallbackId>(it->get<json::number_unsigned_t>());
}

std::expected<std::string, std::string> string_field(const json& message, std::string_view name) {
  const auto it = message.find(name);
  if (it == message.end()) return missing_field(name);
  if (!it->is_string()) return invalid_type(name, "a string");
  return it->get<std::string>();
}

// The `options` member: its headers (the flag is checked and not kept).
std::expected<Headers, std::string> options_field(const json& message) {
  Headers headers;
  const auto options = message.find("options");
  // Absent and null count the same here, and again for the flag and for `headers`: each means
  // nothing was given, not an error.
  if (options == message.end() || options->is_null()) return headers;
  if (!options->is_object()) return invalid_type("options", "an object");

  if (const auto flag = options->find("customProtocolIpcBlocked");
      flag != options->end() && !flag->is_null() && !flag->is_boolean())
    return invalid_type("customProtocolIpcBlocked", "a boolean");

  const auto entries = options->find("headers");
  if (entries == options->end() || entries->is_null()) return headers;
  if (!entries->is_object()) return invalid_type("headers", "an object");
  for (const auto& [name, value] : entries->items()) {
    // A value of the wrong type is reported against `headers` as a whole, not against the entry's
    // own name.
    if (!value.is_string()) return invalid_type("headers", "string values");
    const auto& text = value.get_ref<const std::string&>();
    // One bad entry refuses the whole message; the headers gathered so far are discarded with it.
    if (!is_header_name(name) || !is_header_value(text))
      return std::unexpected(fmt::format("invalid header `{}` `{}`", name, text));
    headers.emplace_back(name, text);
  }
  return headers;
}

}  // namespace

std::string command_from_uri(std::string_view uri) {
  std::string path;
  if (const auto url = support::Url::parse(uri)) {
    path = url->raw_path();
  } else {
    // Not expected from a webview; cut the path out by hand.
    std::string_view rest = uri.substr(0, uri.find_first_of("?#"));
    if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
      rest.remove_prefix(scheme_end + 3);
      const auto slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    path = rest;
  }
  // `command` is a view into `path`, which holds its own copy because the parsed URL is gone by
  // now.
  std::string_view command = path;
  if (command.starts_with('/')) command.remove_prefix(1);
  // The URL parser drops a last segment of `.` or `..`, so the page sends
  // those two names with a `;` after them; no other name it sends ends so,
  // since its encoding escapes every `;`.
  if (command == ".;" || command == "..;") command.remove_suffix(1);
  // Decoding comes last, after the `;` test, so an escaped name stays distinct from the marker:
  // "/.;" gives ".", while "/.%3B" gives ".;". The UTF-8 repair has to follow decoding, since that
  // is what can produce stray bytes.
  return support::to_valid_utf8(support::percent_decode(command));
}

std::expected<InvocationRequest, std::string> parse_ipc_request(std::string_view uri, const Headers& headers,
                                                                Bytes body) {
  // Capturing `body` by reference works because the reader is called, if at all, before this call
  // returns. It moves the bytes out, so it is good for one call only.
  return parse_ipc_request(uri, headers, [&body] { return std::move(body); });
}

std::expected<InvocationRequest, std::string> parse_ipc_request(std::string_view uri, const Headers& headers,
                                                                BodyReader read_body) {
  InvocationRequest request;

  // 1. Command.
  request.command = command_from_uri(uri);

  // 2. Content type.
  support::MimeType content_type{"application", "octet-stream", {}};
  // A missing header, or one with characters outside visible ASCII, leaves the octet-stream
  // default in place and the body is taken as raw bytes. Only a readable value that does not parse
  // is an error.
  if (const std::string* value = find_header(headers, "Content-Type"); value && is_visible_ascii(*value)) {
    auto parsed = support::parse_mime_type(*value);
    if (!parsed) return std::unexpected("unknown content type");
    content_type = std::move(*parsed);
  }

  // 3. Invoke key.
  const std::string* key = find_header(headers, "Bridge-Invoke-Key");
  // Only presence and form are checked here. Comparing the key with the expected one is left to
  // the caller's side.
  if (!key) return std::unexpected("missing Bridge-Invoke-Key header");
  if (!is_visible_ascii(*key)) return std::unexpected("Bridge invoke key header value must be a string");
  request.invoke_key = *key;

  // 4. Origin.
  const std::string* origin = find_header(headers, "Origin");
  if (!origin) return std::unexpected("missing Origin header");
  if (!is_visible_ascii(*origin)) return std::unexpected("Origin header value must be a string");
  auto origin_url = support::Url::parse(*origin);
  if (!origin_url) return std::unexpected("Origin header is not a valid URL");
  request.origin = std::move(*origin_url);

  // 5. and 6. Callback ids.
  const auto callback = id_header(headers, "Bridge-Callback", "callback");
  if (!callback) return std::unexpected(callback.error());
  request.callback = *callback;
  const auto error = id_header(headers, "Bridge-Error", "error");
  if (!error) return std::unexpected(error.error());
  request.error = *error;

  // 7. Body, by the whole content type (parameters included).
  const bool no_parameters = content_type.parameters.empty();
  // Any parameter rules out both known types: "application/json; charset=utf-8" ends in the "not
  // implemented" error, and the body is not read.
  if (no_parameters && content_type.essence() == kOctetStream) {
    request.body = read_body();
  } else if (no_parameters && content_type.essence() == kJson) {
    const Bytes body = read_body();
    // An empty body is not valid JSON text, so it is mapped to {} instead of failing in the
    // parser.
    if (body.empty()) {
      request.body = json::object();
    } else {
      auto value = support::parse_json(as_text(body));
      if (!value) return std::unexpected(std::move(value.error()));
      request.body = std::move(*value);
    }
  } else {
    return std::unexpected(fmt::format("content type {} is not implemented", content_type.serialize()));
  }

  // 8. Headers.
  request.headers = headers;
  return request;
}

// These replies carry no Bridge-Response header, unlike those of reply_for, so a refused request
// can be told from a command's own failure.
SchemeResponse text_reply(int status, std::string_view message) {
  SchemeResponse reply{
      .status = status, .headers = {{"Content-Type", "text/plain"}}, .body = as_bytes(message)};
  add_cors_headers(reply.headers);
  return reply;
}

SchemeResponse reply_for(const InvokeResponse& answer) {
  SchemeResponse reply;
  // The status is 200 even for a Failure; only the Bridge-Response header tells the page which way
  // the call went.
  reply.status = 200;
  std::visit(
      [&reply](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, JsonText>) {
          reply.headers = {{"Bridge-Response", "ok"}, {"Content-Type", std::string(kJson)}};
          reply.body = as_bytes(a.text);
        } else if constexpr (std::is_same_v<T, RawBytes>) {
          reply.headers = {{"Bridge-Response", "ok"}, {"Content-Type", std::string(kOctetStream)}};
          reply.body = a.bytes;
        } else {
          // This branch takes whatever is neither JsonText nor RawBytes, so a new alternative in
          // InvokeResponse would land here and be reported as an error.
          reply.headers = {{"Bridge-Response", "error"}, {"Content-Type", std::string(kJson)}};
          reply.body = as_bytes(json_literal(a.value));
        }
      },
      answer);
  add_cors_headers(reply.headers);
  return reply;
}

void answer_ipc_request(std::string_view method, std::string_view uri, const Headers& headers,
                        BodyReader read_body, bool webview_exists, const Dispatch& dispatch,
                        std::move_only_function<void(SchemeResponse)> reply) {
  // Preflights are answered before the webview lookup result counts, and without calling
  // `read_body` or `dispatch`. The method is compared with case, so "post" gets the 405.
  if (method == "OPTIONS") {
    SchemeResponse preflight{.status = 200, .headers = {{"Access-Control-Allow-Headers", "*"}}, .body = {}};
    add_cors_headers(preflight.headers);
    reply(std::move(preflight));
    return;
  }
  if (method != "POST") {
    reply(text_reply(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!webview_exists) {
    reply(text_reply(500, "failed to acquire webview reference"));
    return;
  }
  auto request = parse_ipc_request(uri, headers, std::move(read_body));
  if (!request) {
    reply(text_reply(500, request.error()));
    return;
  }
  // The responder takes over `reply` and holds no reference to this function's arguments, so it
  // can answer after this call has returned. It is mutable because sending empties its `reply`.
  dispatch(std::move(*request), [reply = std::move(reply)](const InvokeResponse& answer) mutable {
    // One-shot: a second call finds the reply function gone.
    auto send = std::exchange(reply, nullptr);
    if (send) send(reply_for(answer));
  });
}

std::expected<InvocationRequest, std::string> parse_script_message(std::string_view text,
                                                                   const support::Url& page_url) {
  auto parsed = support::parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  json& message = *parsed;
  if (!message.is_object()) return std::unexpected("invalid type: expected a JSON object");

  InvocationRequest request;
  auto command = string_field(message, "cmd");
  if (!command) return std::unexpected(std::move(command.error()));
  request.command = std::move(*command);

  const auto callback = id_field(message, "callback");
  if (!callback) return std::unexpected(callback.error());
  request.callback = *callback;
  const auto error = id_field(message, "error");
  if (!error) return std::unexpected(error.error());
  request.error = *error;

  const auto payload = message.find("payload");
  // Only absence is an error; a payload of null is found and accepted.
  if (payload == message.end()) return missing_field("payload");

  auto headers = options_field(message);
  if (!headers) return std::unexpected(std::move(headers.error()));

  auto key = string_field(message, "__BRIDGE_INVOKE_KEY__");
  if (!key) return std::unexpected(std::move(key.error()));

  // The payload is moved out of `message` only now, when all the checks that read `message` are
  // done.
  request.body = std::move(*payload);
  request.headers = std::move(*headers);
  request.invoke_key = std::move(*key);
  // The origin comes from the caller, so an `origin` key in the posted text has no effect.
  request.origin = page_url;
  return request;
}

std::string console_error_script(std::string_view message) {
  // The message may quote text from the page, such as a bad header name, so it is spliced in as a
  // JSON string whose quotes are escaped and cannot end the literal.
  return "console.error(" + json_literal(json(std::string(message))) + ")";
}

void answer_script_message(std::string_view text, const support::Url& page_url, const Dispatch& dispatch,
                           const ScriptEvaluator& evaluate) {
  auto request = parse_script_message(text, page_url);
  if (!request) {
    // A message that failed to parse may have no usable callback ids, so the failure goes to the
    // console rather than to a result script.
    if (evaluate) (void)evaluate(console_error_script(request.error()));
    return;
  }
  // Both ids are copied before the request is moved into `dispatch`. The responder also copies
  // `evaluate`, since it may run after the caller's reference has ended.
  const CallbackId callback = request->callback;
  const CallbackId error = request->error;
  dispatch(std::move(*request), [evaluate, callback, error](const InvokeResponse& answer) {
    if (evaluate) (void)evaluate(result_script(answer, callback, error));
  });
}

}  // namespace quarnel::bridge
