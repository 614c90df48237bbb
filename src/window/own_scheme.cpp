#include "window/own_scheme.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "support/ascii.hpp"
#include "support/log.hpp"
#include "support/percent_encoding.hpp"
#include "support/placeholder.hpp"
#include "support/utf8.hpp"

namespace quarnel::window {

std::string asset_path_from_uri(std::string_view uri) {
  std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  if (path.starts_with(kOwnSchemeBase)) path.remove_prefix(kOwnSchemeBase.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = support::to_valid_utf8(support::percent_decode(path));
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded.empty() ? "index.html" : decoded;
}

// ---- The policy ----

namespace {

// Empty parts are dropped, so "a;;b" gives "a" and "b". When no separator is left, `end` is the
// text's size and the next `start` lies one past it, which ends the loop.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1));
}

// The flag form covers every directive at once; the list form covers just the names in it,
// compared case-sensitively.
bool opted_out(const context::CspModificationDisabled& opt_out, std::string_view directive) {
  if (const bool* all = std::get_if<bool>(&opt_out)) return *all;
  const auto& names = std::get<std::vector<std::string>>(opt_out);
  return std::ranges::find(names, directive) != names.end();
}

}  // namespace

Directives parse_policy(const context::Csp& csp) {
  Directives directives;
  if (const auto* text = std::get_if<std::string>(&csp)) {
    for (const auto& part : split(*text, ';')) {
      // Trimming first takes tabs and line breaks off the ends, which a split at spaces would
      // leave stuck to a name or source. A part of nothing but whitespace, as after a final "; ",
      // yields no words and is skipped.
      auto words = split(trim(part), ' ');
      if (words.empty()) continue;
      std::string name = std::move(words.front());
      words.erase(words.begin());
      directives.emplace_back(std::move(name), std::move(words));
    }
  } else {
    for (const auto& [name, sources] : std::get<1>(csp)) directives.emplace_back(name, sources);
  }
  return directives;
}

std::string write_policy(const Directives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

std::expected<std::uint64_t, std::string> system_nonce() {
  std::uint64_t value = 0;
  // getentropy fills the whole buffer or fails, so a value is never built from a partial read.
  if (getentropy(&value, sizeof value) != 0)
    return std::unexpected(fmt::format("no entropy for a nonce: {}", std::strerror(errno)));
  return value;
}

// With the policy "default-src 'self'", two script placeholders and the nonces 7 and 9, the result
// is "default-src 'self'; script-src 'self' 'nonce-7' 'nonce-9'". On failure `html` may already
// hold script nonces, so the caller has to discard it.
std::expected<std::string, std::string> apply_policy(std::string& html, Directives directives,
                                                     const context::CspModificationDisabled& opt_out,
                                                     std::span<const context::CspHash> hashes,
                                                     const NonceSource& nonce) {
  struct Kind {
    std::string_view directive;
    std::string_view placeholder;
    context::CspHash::Directive hashes;
  };
  constexpr std::array<Kind, 2> kinds = {{
      {"script-src", "__BRIDGE_SCRIPT_NONCE__", context::CspHash::Directive::Script},
      {"style-src", "__BRIDGE_STYLE_NONCE__", context::CspHash::Directive::Style},
  }};
  for (const Kind& kind : kinds) {
    // An opted-out directive keeps its configured sources, and its placeholders stay in the
    // document.
    if (opted_out(opt_out, kind.directive)) continue;
    std::vector<std::string> added;
    // Each occurrence gets a nonce of its own.
    auto filled = support::fill_placeholders(
        html, std::span(&kind.placeholder, 1),
        [&](std::size_t, std::string_view) -> std::expected<std::string, std::string> {
          const auto value = nonce();
          if (!value) return std::unexpected(value.error());
          std::string text = std::to_string(*value);
          // The header must carry the very digits put into the document; the browser compares the
          // two as text.
          added.push_back("'nonce-" + text + "'");
          return text;
        });
    if (!filled) return std::unexpected(filled.error());
    html = std::move(*filled);
    for (const auto& hash : hashes)
      if (hash.directive == kind.hashes) added.emplace_back(hash.source);
    // With no nonce and no hash the directive stays as configured. Going on would create a missing
    // one with 'self' alone, which would replace what default-src allows for this kind.
    if (added.empty()) continue;
    auto directive = std::ranges::find(directives, kind.directive, [](const auto& d) { return d.first; });
    if (directive == directives.end())
      directive = directives.insert(directives.end(), {std::string(kind.directive), {}});
    auto& sources = directive->second;
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    sources.insert(sources.end(), added.begin(), added.end());
  }
  return write_policy(directives);
}

// ---- MIME types ----

namespace {

struct Extension {
  std::string_view extension;
  std::string_view type;
};
// Names are lower-cased before the lookup, so entries must be lower case and without the dot. The
// array size must equal the number of entries: a larger one leaves an empty entry that would match
// a name ending in a dot and give it an empty type.
constexpr std::array<Extension, 22> kExtensions = {{
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"svg", "image/svg+xml"},
    {"wasm", "application/wasm"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},
    {"avif", "image/avif"},       {"ico", "image/x-icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"txt", "text/plain"},        {"xml", "text/xml"},
    {"pdf", "application/pdf"},   {"webmanifest", "application/manifest+json"},
}};

// A byte pattern with a mask, as the MIME Sniffing standard writes them.
struct Signature {
  // The mask is applied to the input only, so a pattern byte has to be zero wherever its mask byte
  // is. A mask that is not empty needs one byte for each pattern byte.
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must match
  std::string_view type;
};

bool matches(std::span<const std::uint8_t> bytes, const Signature& s) {
  if (bytes.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    const auto mask = s.mask.empty() ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(s.mask[i]);
    if ((bytes[i] & mask) != static_cast<std::uint8_t>(s.pattern[i])) return false;
  }
  return true;
}

bool is_whitespace(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
// Tab, line feed, form feed, carriage return and escape (0x1B) do not count, nor do bytes from
// 0x80 up, so UTF-8 text is not taken for binary.
bool is_binary(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The rules for identifying an unknown MIME type, for the program's own
// files (so the scriptable HTML patterns apply).
std::string_view sniff(std::span<const std::uint8_t> bytes) {
  // Binary bytes past this limit do not change the answer. The minimum is needed because `first`
  // must not be asked for more than the span holds.
  bytes = bytes.first(std::min<std::size_t>(bytes.size(), 1445));
  // HTML tags, case-insensitively, after leading whitespace, followed by a
  // tag-terminating byte.
  std::size_t skip = 0;
  while (skip < bytes.size() && is_whitespace(bytes[skip])) ++skip;
  constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const auto tag : tags) {
    // The extra byte is the terminator read below. A file that ends right after the tag name does
    // not match: "<p" alone ends up as text/plain, "<p>" as text/html.
    if (bytes.size() < skip + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      const auto b = bytes[skip + i];
      same = support::to_ascii_upper(static_cast<char>(b)) == tag[i];
    }
    const auto next = bytes[skip + tag.size()];
    if (same && (next == 0x20 || next == 0x3E)) return "text/html";
  }
  // An XML declaration may follow whitespace, as the tags may; the signatures below are compared
  // from the very first byte.
  if (matches(bytes.subspan(skip), {"<?xml", "", ""})) return "text/xml";
  static constexpr std::array<Signature, 18> signatures = {{
      {"%PDF-", "", "application/pdf"},
      {"%!PS-Adobe-", "", "application/postscript"},
      {"\xFE\xFF", "", "text/plain"},
      {"\xFF\xFE", "", "text/plain"},
      {"\xEF\xBB\xBF", "", "text/plain"},
      {std::string_view("\x00\x00\x01\x00", 4), "", "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "", "image/x-icon"},
      {"BM", "", "image/bmp"},
      {"GIF87a", "", "image/gif"},
      {"GIF89a", "", "image/gif"},
      {"RIFF\0\0\0\0WEBPVP", std::string_view("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14),
       "image/webp"},
      {"\x89PNG\r\n\x1A\n", "", "image/png"},
      {"\xFF\xD8\xFF", "", "image/jpeg"},
      {std::string_view("OggS\x00", 5), "", "application/ogg"},
      {"ID3", "", "audio/mpeg"},
      {"\x1F\x8B\x08", "", "application/x-gzip"},
      {"PK\x03\x04", "", "application/zip"},
      {std::string_view("Rar \x1A\x07\x00", 7), "", "application/x-rar-compressed"},
  }};
  // Signatures come before the binary test because many of these formats hold control bytes.
  // UTF-16 text with a byte order mark, for one, has zero bytes and would otherwise become
  // application/octet-stream. An empty file matches nothing and ends as text/plain.
  for (const auto& s : signatures)
    if (matches(bytes, s)) return s.type;
  return std::ranges::any_of(bytes, is_binary) ? "application/octet-stream" : "text/plain";
}

}  // namespace

std::string asset_mime_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  // Only the last path segment is searched for a dot, so "v1.2/readme" has no extension and is
  // sniffed. A known extension wins over the content; an unknown one, as in "data.tar.gz", leaves
  // the decision to the bytes.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string extension = support::to_ascii_lowercase(name.substr(dot + 1));
    for (const auto& e : kExtensions)
      if (e.extension == extension) return std::string(e.type);
  }
  return std::string(sniff(bytes));
}

// ---- The request ----

bridge::SchemeResponse answer_own_scheme(std::string_view uri, const context::AssetProvider& assets,
                                         const context::Config& config, std::string_view origin,
                                         const NonceSource& nonce) {
  bridge::SchemeResponse reply;
  const auto finish = [&](bridge::SchemeResponse r) {
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    if (const auto& extra = config.app.security.headers; extra && extra->is_object()) {
      for (const auto& [name, value] : extra->items())
        r.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return r;
  };
  const auto failure = [&](const std::string& message) {
    log::error("{}", log::escape(message));
    const std::string_view text = message;
    return finish({false, 500, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
  };

  const std::string path = asset_path_from_uri(uri);
  std::string key = path;
  auto asset = assets.get(key);
  for (const std::string& fallback : {path + ".html", path + "/index.html", std::string("index.html")}) {
    if (asset) break;
    log::debug("Asset `{}` not found; fallback to {}", log::escape(path), log::escape(fallback));
    key = fallback;
    asset = assets.get(key);
  }
  if (!asset) return failure("asset not found: " + path);

  reply.headers.emplace_back("Content-Type", asset_mime_type(key, *asset));
  if (key.ends_with(".html") && config.app.security.csp) {
    std::string html =
        support::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(asset->data()), asset->size()));
    const auto hashes = assets.hashes(key);
    auto policy = apply_policy(html, parse_policy(*config.app.security.csp),
                               config.app.security.dangerousDisableAssetCspModification, hashes, nonce);
    if (!policy) return failure(policy.error());
    reply.headers.emplace_back("Content-Security-Policy", std::move(*policy));
    reply.body.assign(html.begin(), html.end());
  } else {
    reply.body = std::move(*asset);
  }
  return finish(std::move(reply));
}

}  // namespace quarnel::window
