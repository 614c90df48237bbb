#pragma once
// The invoke transport's request side: the `ipc` scheme handler,
// which turns an HTTP-like POST into an invocation request and the
// dispatcher's answer into an HTTP-like reply, and the script-message path
// (`window.ipc.postMessage`), which carries one JSON object text.
//
// Everything here is pure: the platform delivers the method, URI, headers and
// body bytes, and takes the reply; the lead wires the dispatcher in.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/channel.hpp"
#include "bridge/invocation.hpp"
#include "bridge/scheme.hpp"
#include "support/url.hpp"

namespace quarnel::bridge {

// Hands an invocation request and its responder to the dispatcher.
using Dispatch = std::function<void(InvocationRequest, Responder)>;

// ---- Small parsing helpers, shared by the transport pieces ----------------

// The command of an `ipc` URI: the path without its leading '/', percent-
// decoded, with byte sequences that are not UTF-8 replaced by U+FFFD. The
// query and fragment are not part of it. An empty path gives "".
std::string command_from_uri(std::string_view uri);

// ---- The invoke scheme ------------------------------------------------------

// Parses a POST to the ipc scheme into an invocation request. The checks run
// in a fixed order (command, content type, invoke key, Origin, callback, error,
// body); the first failure's message is returned.
std::expected<InvocationRequest, std::string> parse_ipc_request(std::string_view uri, const Headers& headers,
                                                                Bytes body);

// Reads a request's whole body. Called at most once, and only when every
// header check has passed and the content type needs the body: some bodies
// are costly or unsafe to read, and a request refused on its headers never
// needs its body.
using BodyReader = std::move_only_function<Bytes()>;
std::expected<InvocationRequest, std::string> parse_ipc_request(std::string_view uri, const Headers& headers,
                                                                BodyReader read_body);

// The whole `ipc` scheme handler: OPTIONS -> 200 preflight; other non-POST ->
// 405; a vanished webview -> 500; a parse failure -> 500 with its message;
// else `dispatch(request, responder)`, where the responder (callable once,
// from any thread) sends reply_for(answer). A responder dropped uncalled sends
// nothing. Every reply carries Access-Control-Allow-Origin "*" and
// Access-Control-Expose-Headers "Bridge-Response". `dispatch` must be set.
void answer_ipc_request(std::string_view method, std::string_view uri, const Headers& headers,
                        BodyReader read_body, bool webview_exists, const Dispatch& dispatch,
                        std::move_only_function<void(SchemeResponse)> reply);

// The 200 reply for an answer: Bridge-Response "ok"/"error" and Content-Type
// "application/json" or "application/octet-stream", then the CORS headers.
SchemeResponse reply_for(const InvokeResponse& answer);

// A reply with `status`, Content-Type text/plain and `message` as the body,
// then the CORS headers.
SchemeResponse text_reply(int status, std::string_view message);

// ---- The script-message path ------------------------------------------------

// Parses the JSON object text posted through `window.ipc.postMessage`.
// Required: `cmd` (string), `callback` and `error` (integers that fit 32 bits
// unsigned), `payload` (any JSON, null included) and `__BRIDGE_INVOKE_KEY__`
// (string). Optional: `options` (object or null) with `headers` (object of
// string values, or null) and `customProtocolIpcBlocked` (boolean, or null);
// other keys are ignored. Each header must have a valid name and a value
// without control characters other than tab, else "invalid header `{}` `{}`".
// The origin is the posting page's URL; the body is the payload. Messages for
// the other failures: the JSON syntax message (see support::json_syntax_error),
// "invalid type: expected a JSON object", "missing field `{}`",
// "invalid type for field `{}`: expected {}".
std::expected<InvocationRequest, std::string> parse_script_message(std::string_view text,
                                                                   const support::Url& page_url);

// "console.error({})" with the message as a JSON string.
std::string console_error_script(std::string_view message);

// The whole script-message handler for a webview that exists: parse; on
// failure evaluate console_error_script(message) and stop; else dispatch with
// a responder that evaluates result_script(answer, callback, error).
// Evaluation failures are ignored. `dispatch` must be set.
void answer_script_message(std::string_view text, const support::Url& page_url, const Dispatch& dispatch,
                           const ScriptEvaluator& evaluate);

}  // namespace quarnel::bridge
