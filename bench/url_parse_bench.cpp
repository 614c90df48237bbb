// Parsing throughput of the URL library: every input of the wpt urltestdata.json (with
// its base where it has one) plus a deterministic corpus of typical https URLs, parsed
// repeatedly for about 1.5 s. Prints URLs per second; asserts nothing.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/url.hpp"

namespace {

using quarnel::support::Url;

struct Case {
  std::string input;
  std::optional<Url> base;
};

// The wpt inputs; cases the JSON reader rejects (lone surrogate escapes) are left out.
std::vector<Case> load_wpt_inputs() {
  std::vector<Case> cases;
  std::ifstream file(std::string(QUARNEL_TEST_DATA_DIR) + "/wpt/urltestdata.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(text.str(), nullptr, false);
  if (data.is_discarded()) return cases;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"].get<std::string>(), std::nullopt};
    if (!test["base"].is_null()) c.base = Url::parse(test["base"].get<std::string>());
    cases.push_back(std::move(c));
  }
  return cases;
}

// Typical application URLs: a few hosts, paths of varying depth, some queries and
// fragments, the odd port and percent-escape. A fixed linear congruential generator
// keeps the corpus identical between runs.
std::vector<Case> generate_https_urls(size_t count) {
  static const char* const kHosts[] = {"app.quarnel.pro", "cdn.example.com",       "api.example.org",
                                       "www.example.net", "static.assets.example", "localhost"};
  static const char* const kWords[] = {"index", "assets",   "v1",     "users", "settings", "images",
                                       "docs",  "download", "search", "about", "main.js",  "style.css"};
  uint32_t state = 12345;
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  std::vector<Case> cases;
  cases.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string url = "https://";
    url += kHosts[next(6)];
    if (next(8) == 0) url += ":" + std::to_string(1024 + next(60000));
    const uint32_t depth = next(5);
    for (uint32_t d = 0; d < depth; ++d) {
      url += '/';
      url += kWords[next(12)];
    }
    url += '/';
    if (next(3) == 0) url += "?q=" + std::string(kWords[next(12)]) + "&page=" + std::to_string(next(100));
    if (next(10) == 0) url += "%20x";
    if (next(5) == 0) url += "#section-" + std::to_string(next(20));
    cases.push_back({std::move(url), std::nullopt});
  }
  return cases;
}

}  // namespace

int main() {
  std::vector<Case> corpus = load_wpt_inputs();
  const size_t wpt_count = corpus.size();
  auto generated = generate_https_urls(4000);
  corpus.insert(corpus.end(), std::make_move_iterator(generated.begin()),
                std::make_move_iterator(generated.end()));

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  size_t parsed = 0;
  size_t succeeded = 0;
  size_t checksum = 0;  // keeps the work observable so it cannot be optimised away
  while (Clock::now() - start < std::chrono::milliseconds(1500)) {
    for (const auto& c : corpus) {
      const auto url = Url::parse(c.input, c.base ? &*c.base : nullptr);
      if (url) {
        ++succeeded;
        checksum += url->raw_path().size();
      }
    }
    parsed += corpus.size();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("corpus: %zu wpt inputs + %zu generated https URLs\n", wpt_count, corpus.size() - wpt_count);
  std::printf("parsed %zu URLs (%zu succeeded) in %.2f s: %.0f URLs/s (checksum %zu)\n", parsed, succeeded,
              seconds, parsed / seconds, checksum);
  return 0;
}
