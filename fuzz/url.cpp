// URL parsing and every URL setter: pages name their origin and their
// targets with URLs, and the bridge parses each one.
//
// Input: the URL on the first line, a base URL on the second (empty: none),
// then one setter a line: its first byte names the setter (h href,
// p protocol, u username, w password, H host, n hostname, P port,
// a pathname, s search, # hash), the rest is the value.

#include "support/url.hpp"

#include <string>

#include "fuzz_input.hpp"

using namespace quarnel;
using support::Url;

namespace {

// A serialised URL parses back to itself.
void check_stable(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  QUARNEL_FUZZ_CHECK(again.has_value());
  QUARNEL_FUZZ_CHECK(again->href() == href);
  (void)url.origin();
  (void)url.host();
  (void)url.port();
  (void)url.search();
  (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view text = input.line();
  const std::string_view base_text = input.line();
  std::optional<Url> base;
  if (!base_text.empty()) base = Url::parse(base_text);
  auto url = Url::parse(text, base ? &*base : nullptr);
  if (base) check_stable(*base);
  if (!url) return 0;
  check_stable(*url);

  while (!input.empty()) {
    const std::string_view line = input.line();
    if (line.empty()) continue;
    const std::string_view value = line.substr(1);
    switch (line[0]) {
      case 'h':
        (void)url->set_href(value);
        break;
      case 'p':
        url->set_protocol(value);
        break;
      case 'u':
        url->set_username(value);
        break;
      case 'w':
        url->set_password(value);
        break;
      case 'H':
        url->set_host(value);
        break;
      case 'n':
        url->set_hostname(value);
        break;
      case 'P':
        url->set_port(value);
        break;
      case 'a':
        url->set_pathname(value);
        break;
      case 's':
        url->set_search(value);
        break;
      case '#':
        url->set_hash(value);
        break;
      default:
        continue;
    }
    check_stable(*url);
  }
  return 0;
}
