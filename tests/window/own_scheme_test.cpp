// The application's own scheme without a webview: paths, the fallback chain,
// the policy on HTML documents, MIME types, and the answers' headers.

#include "window/own_scheme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quarnel::window {
namespace {

using ::testing::ElementsAre;

// An empty path becomes index.html, also when only a query follows the slash. Separating slashes
// are trimmed before percent-decoding, so the slash that %2F stands for survives as the path "/".
// A decoded byte that is not UTF-8, as from %FF, turns into U+FFFD.
TEST(OwnScheme, PathFromUri) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"bridge://localhost", "index.html"},      {"bridge://localhost/", "index.html"},
      {"bridge://localhost/about", "about"},     {"bridge://localhost/a/", "a"},
      {"bridge://localhost/a/b.js", "a/b.js"},   {"bridge://localhost/%2F", "/"},
      {"bridge://localhost/%C3%A9", "\xC3\xA9"}, {"bridge://localhost/%FF", "\xEF\xBF\xBD"},
      {"bridge://localhost/a?q=1", "a"},         {"bridge://localhost/a#h", "a"},
      {"bridge://localhost/?q", "index.html"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(asset_path_from_uri(uri), path) << uri;
}

// A provider of plain (uncompressed) files that records what was asked.
class FakeAssets final : public context::AssetProvider {
 public:
  // The transparent comparator lets get() look up a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> files;
  std::vector<context::CspHash> page_hashes;
  // Mutable because get() is const and still has to record each lookup.
  mutable std::vector<std::string> asked;

  void setup(context::Application&) override {}
  std::optional<context::Bytes> get(std::string_view path) const override {
    // Recorded before the lookup, so misses show up too and a test can see the whole fallback
    // chain in order.
    asked.emplace_back(path);
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return context::Bytes(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override { return {}; }
  // The path is ignored: every document is given the same hashes.
  std::vector<context::CspHash> hashes(std::string_view) const override { return page_hashes; }
};

// Gives the value of the first header whose name matches exactly, case included. The "(none)"
// fallback lets a test check for absence with the same EXPECT_EQ as for a value.
std::string header(const bridge::SchemeResponse& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers)
    if (n == name) return v;
  return "(none)";
}
std::string body(const bridge::SchemeResponse& reply) { return {reply.body.begin(), reply.body.end()}; }

// The count lives in the returned closure, so each call to counting_nonces() starts again at 1.
// Expected policies can therefore name exact nonces, which also pins the order in which
// placeholders are filled.
NonceSource counting_nonces() {
  return [n = std::uint64_t{0}]() mutable -> std::expected<std::uint64_t, std::string> { return ++n; };
}

TEST(OwnScheme, FallbackChainAndTheMissingAnswer) {
  FakeAssets assets;
  context::Config config;
  // With no files at all, every step of the chain misses and all four candidates are asked for.
  const auto missing = answer_own_scheme("bridge://localhost/about", assets, config, "https://app.example");
  EXPECT_THAT(assets.asked, ElementsAre("about", "about.html", "about/index.html", "index.html"));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(header(missing, "Content-Type"), "text/plain");
  // The last argument comes back as the allowed origin, on an error answer as well.
  EXPECT_EQ(header(missing, "Access-Control-Allow-Origin"), "https://app.example");
  // The message names the path that was requested, not index.html, which was tried last.
  EXPECT_EQ(body(missing), "asset not found: about");

  // Both files are now candidates for "about"; about.html wins because it comes earlier in the
  // chain than the index.html fallback.
  assets.files["about.html"] = "<p>about</p>";
  assets.files["index.html"] = "<p>index</p>";
  config.app.security.headers = nlohmann::json{{"X-Extra", "yes"}};
  const auto about = answer_own_scheme("bridge://localhost/about", assets, config, "https://app.example");
  EXPECT_EQ(about.status, 200);
  EXPECT_EQ(body(about), "<p>about</p>");
  EXPECT_EQ(header(about, "Content-Type"), "text/html");
  EXPECT_EQ(header(about, "Content-Security-Policy"), "(none)");  // no policy configured
  EXPECT_EQ(header(about, "X-Extra"), "yes");
  EXPECT_EQ(body(answer_own_scheme("bridge://localhost", assets, config, "o")), "<p>index</p>");
}

// apply_policy does two things at once: it replaces the nonce placeholders in the document and
// returns the policy with the matching sources added.
TEST(OwnScheme, PolicyOnHtmlDocuments) {
  const context::Csp configured =
      std::string("default-src 'self'; script-src 'unsafe-eval'; style-src data:");
  const context::CspHash script_hash{context::CspHash::Directive::Script, "'sha256-s'"};
  const context::CspHash style_hash{context::CspHash::Directive::Style, "'sha256-t'"};
  const std::vector hashes{script_hash, style_hash};
  const std::string document =
      "<script nonce=\"__BRIDGE_SCRIPT_NONCE__\"></script><script nonce=\"__BRIDGE_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__BRIDGE_STYLE_NONCE__\"></style>";

  // The document is rewritten in place, so each case below starts from a fresh copy; a used one
  // would have no placeholders left to fill.
  std::string html = document;
  // Each extended directive keeps its configured sources first, then gets 'self', its nonces and
  // its own kind of hash. Every tag has its own nonce, and scripts are numbered before styles: 1
  // and 2 for the two scripts, 3 for the style.
  EXPECT_EQ(apply_policy(html, parse_policy(configured), false, hashes, counting_nonces()),
            "default-src 'self'; script-src 'unsafe-eval' 'self' 'nonce-1' 'nonce-2' 'sha256-s'; "
            "style-src data: 'self' 'nonce-3' 'sha256-t'");
  EXPECT_EQ(html, "<script nonce=\"1\"></script><script nonce=\"2\"></script><style nonce=\"3\"></style>");

  // Opted out: that directive keeps its sources and its placeholders.
  html = document;
  // The script placeholders take no nonce from the source when their directive is opted out, so
  // the style gets nonce 1 here instead of 3. The script hash is left out as well.
  EXPECT_EQ(apply_policy(html, parse_policy(configured), std::vector<std::string>{"script-src"}, hashes,
                         counting_nonces()),
            "default-src 'self'; script-src 'unsafe-eval'; style-src data: 'self' 'nonce-1' 'sha256-t'");
  EXPECT_THAT(html, ::testing::HasSubstr("__BRIDGE_SCRIPT_NONCE__"));
  html = document;
  // True opts out of every change, where a list names single directives: neither nonces nor hashes
  // are added.
  EXPECT_EQ(apply_policy(html, parse_policy(configured), true, hashes, counting_nonces()),
            "default-src 'self'; script-src 'unsafe-eval'; style-src data:");

  // Nothing to add: the configured policy as it was.
  html = "<p>plain</p>";
  // Without placeholders or hashes not even 'self' is added, so script-src stays at 'unsafe-eval'
  // alone.
  EXPECT_EQ(apply_policy(html, parse_policy(configured), false, {}, counting_nonces()),
            std::get<std::string>(configured));
  // A missing directive is added.
  html = document;
  // Directives that were not configured are appended after the existing ones, script-src before
  // style-src, and start from 'self'.
  EXPECT_EQ(
      apply_policy(html, parse_policy(context::Csp(std::string("img-src *"))), false, {}, counting_nonces()),
      "img-src *; script-src 'self' 'nonce-1' 'nonce-2'; style-src 'self' 'nonce-3'");

  // Real nonces are distinct; no entropy fails the request.
  html = document;
  // These nonces cannot be predicted, so the checks are that the call succeeds and that no
  // placeholder is left.
  const auto real = apply_policy(html, parse_policy(configured), false, {}, system_nonce);
  ASSERT_TRUE(real);
  EXPECT_THAT(html, ::testing::Not(::testing::HasSubstr("__BRIDGE_")));
  FakeAssets assets;
  assets.files["index.html"] = document;
  context::Config config;
  config.app.security.csp = configured;
  // The nonce source's error text becomes the body of a 500 answer, so the document is not sent
  // with its placeholders unfilled.
  const auto failed = answer_own_scheme("bridge://localhost/", assets, config, "o", [] {
    return std::expected<std::uint64_t, std::string>(std::unexpected("no entropy"));
  });
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body(failed), "no entropy");
}

TEST(OwnScheme, HtmlAnswerCarriesThePolicyHeaderAndOthersDoNot) {
  FakeAssets assets;
  assets.files["index.html"] = "<script nonce=\"__BRIDGE_SCRIPT_NONCE__\"></script>";
  assets.files["app.js"] = "let a = 1;";
  context::Config config;
  config.app.security.csp = std::string("script-src 'self'");
  const auto page = answer_own_scheme("bridge://localhost/", assets, config, "o", counting_nonces());
  EXPECT_EQ(header(page, "Content-Security-Policy"), "script-src 'self' 'nonce-1'");
  EXPECT_EQ(body(page), "<script nonce=\"1\"></script>");
  // The same configuration, policy included, yields no policy header for a script; the header goes
  // with HTML documents.
  const auto script = answer_own_scheme("bridge://localhost/app.js", assets, config, "o", counting_nonces());
  EXPECT_EQ(header(script, "Content-Security-Policy"), "(none)");
  EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
}

TEST(OwnScheme, MimeTypes) {
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  // The "blob" row gives its length explicitly because its content begins with a zero byte, at
  // which a plain literal would end as an empty view.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"index.html", "", "text/html"},
      {"a/app.JS", "", "text/javascript"},
      {"m.mjs", "", "text/javascript"},
      {"s.css", "", "text/css"},
      {"d.json", "", "application/json"},
      {"i.svg", "", "image/svg+xml"},
      {"w.wasm", "", "application/wasm"},
      {"p.png", "", "image/png"},
      {"p.jpg", "", "image/jpeg"},
      {"p.gif", "", "image/gif"},
      {"p.webp", "", "image/webp"},
      {"p.avif", "", "image/avif"},
      {"f.ico", "", "image/x-icon"},
      {"f.woff2", "", "font/woff2"},
      {"f.woff", "", "font/woff"},
      {"r.txt", "", "text/plain"},
      {"app.js.map", "", "application/json"},
      // Names that say nothing: the bytes decide.
      {"page", "  <!DOCTYPE html><p>", "text/html"},
      {"page", "<div>x</div>", "text/html"},
      {"logo", "\x89PNG\r\n\x1A\nxxxx", "image/png"},
      {"anim", "GIF89a....", "image/gif"},
      {"notes", "just words", "text/plain"},
      {"blob", std::string_view("\x00\x01\x02", 3), "application/octet-stream"},
  };
  for (const auto& [name, content, type] : cases)
    EXPECT_EQ(asset_mime_type(name, bytes(content)), type) << name;
}

}  // namespace
}  // namespace quarnel::window
