#pragma once
// The shared vocabulary of the page bridge: what a transport hands to the
// dispatcher (an invocation request and a one-shot responder) and what a
// command answers.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/http_header.hpp"
#include "support/url.hpp"

namespace quarnel::bridge {

using Bytes = std::vector<std::uint8_t>;
using Headers = support::Headers;

// A payload or stored message body: a JSON value, or raw bytes.
using Body = std::variant<nlohmann::json, Bytes>;

// Callback ids are drawn by the page; channel ids are callback ids too.
using CallbackId = std::uint32_t;

struct InvocationRequest {
  std::string command;  // the full command name as the page wrote it
  CallbackId callback = 0;
  CallbackId error = 0;
  support::Url origin;  // Origin header, or the posting page's URL
  Body body;
  Headers headers;
  std::string invoke_key;
};

// What a command (or the dispatcher itself) answers.
struct JsonText {
  std::string text;  // success: the result as JSON text
};
struct RawBytes {
  Bytes bytes;  // success: raw bytes
};
struct Failure {
  nlohmann::json value;  // failure: as a rule a JSON string holding a message
};
using InvokeResponse = std::variant<JsonText, RawBytes, Failure>;

// Answers one invocation; called at most once, from any thread. Dropping it
// uncalled leaves the invocation unanswered.
using Responder = std::move_only_function<void(InvokeResponse)>;

// The first header of that name, compared case-insensitively; nullptr if absent.
using support::find_header;

}  // namespace quarnel::bridge
