// Reads one JSON object per line, {"input": "...", "base": "..."} with "base"
// optional or null, parses the input against the base with the project's URL parser
// and prints one JSON line per input: the URL's href and components, or
// {"failure": true}. A line that is not such an object gets {"error": "..."}.
// differential.js feeds the same inputs to Node's URL and compares.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/url.hpp"

namespace {

using nlohmann::json;
using quarnel::support::Url;

json describe(const json& request) {
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string())
    return {{"error", "expected {\"input\": string, \"base\": string or null}"}};
  const std::string input = request["input"];
  std::optional<Url> url;
  if (request.contains("base") && request["base"].is_string()) {
    const auto base = Url::parse(request["base"].get<std::string>());
    if (!base) return {{"failure", true}, {"base_failure", true}};
    url = Url::parse(input, &*base);
  } else {
    url = Url::parse(input);
  }
  if (!url) return {{"failure", true}};
  return {{"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
          {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
          {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()},         {"origin", url->origin()}};
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    json reply;
    const json request = json::parse(line, nullptr, false);
    reply = request.is_discarded() ? json{{"error", "not JSON"}} : describe(request);
    // Invalid UTF-8 cannot come out of the parser; replace rather than throw if it did.
    std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return 0;
}
