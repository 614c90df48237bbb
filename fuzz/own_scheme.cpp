// The application's own scheme: the asset path a page's request names, and
// the content security policy written onto the documents served.
//
// Input: the request URI on the first line, a policy text on the second, an
// HTML document after it.

#include "window/own_scheme.hpp"

#include <string>

#include "fuzz_input.hpp"
#include "support/utf8.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view uri = input.line();
  const std::string policy(input.line());
  std::string html(input.rest());

  const std::string path = window::asset_path_from_uri(uri);
  QUARNEL_FUZZ_CHECK(!path.empty() && support::is_valid_utf8(path));

  // The written policy reads back as the same directives.
  const auto directives = window::parse_policy(context::Csp(policy));
  const std::string written = window::write_policy(directives);
  QUARNEL_FUZZ_CHECK(window::parse_policy(context::Csp(written)) == directives);

  std::uint64_t next = 0;
  const window::NonceSource nonce = [&next]() -> std::expected<std::uint64_t, std::string> { return ++next; };
  const context::CspHash hashes[] = {{context::CspHash::Directive::Script, "'sha256-abc'"},
                                     {context::CspHash::Directive::Style, "'sha256-def'"}};
  const auto header = window::apply_policy(html, directives, false, hashes, nonce);
  QUARNEL_FUZZ_CHECK(header.has_value());
  QUARNEL_FUZZ_CHECK(html.find("__BRIDGE_SCRIPT_NONCE__") == std::string::npos);
  QUARNEL_FUZZ_CHECK(html.find("__BRIDGE_STYLE_NONCE__") == std::string::npos);
  return 0;
}
