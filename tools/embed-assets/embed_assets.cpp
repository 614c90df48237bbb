// Build step for QUARNEL_ASSETS_DIR: embeds a folder's files as the asset
// provider's tables. Each file is Brotli-compressed; each HTML page's inline
// scripts and styles are hashed (sha256, base64) as content-security-policy
// sources. The tables are sorted by path, so lookups are binary searches.
//
//   quarnel-embed-assets <folder> <out.cpp> <function name> <file>...
//
// The files are given relative to the folder (the build lists them, so that
// changing one rebuilds); their relative paths are the asset keys.

#include <brotli/encode.h>
#include <glib.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Hash {
  bool script;
  std::string source;
};

std::string sha256_source(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

// The text of every inline <script> (no src) and <style> of a page.
void collect(const GumboNode* node, std::vector<Hash>& out) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& element = node->v.element;
  const bool script = element.tag == GUMBO_TAG_SCRIPT && !gumbo_get_attribute(&element.attributes, "src");
  const bool style = element.tag == GUMBO_TAG_STYLE;
  if (script || style) {
    std::string text;
    for (unsigned i = 0; i < element.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) text += child->v.text.text;
    }
    if (!text.empty()) out.push_back({script, sha256_source(text)});
  }
  for (unsigned i = 0; i < element.children.length; ++i)
    collect(static_cast<const GumboNode*>(element.children.data[i]), out);
}

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f)
      // An octal escape, digit by digit (joining temporary strings here makes
      // GCC 12 warn, wrongly, of overlapping copies at -O2 and above).
      out += '\\', out += static_cast<char>('0' + (c >> 6)), out += static_cast<char>('0' + ((c >> 3) & 7)),
          out += static_cast<char>('0' + (c & 7));
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: quarnel-embed-assets <folder> <out.cpp> <function name> <file>...\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> files(argv + 4, argv + argc);
  std::ranges::sort(files);

  std::ostringstream out;
  out << "// Generated from " << folder << " by quarnel-embed-assets; do not edit.\n"
      << "#include <cstdint>\n\n#include \"context/assets.hpp\"\n\nnamespace quarnel::context {\nnamespace "
         "{\n\n";
  std::vector<std::pair<std::string, std::string>> pages;  // page, its hash table name
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = folder + "/" + files[i];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << path << ": cannot be read\n";
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               compressed.data())) {
      std::cerr << path << ": cannot be compressed\n";
      return 1;
    }
    out << "constexpr std::uint8_t kAsset" << i << "[] = {";
    for (std::size_t b = 0; b < size; ++b) out << (b % 24 == 0 ? "\n    " : "") << int(compressed[b]) << ",";
    out << "\n};\n";
    if (files[i].ends_with(".html")) {
      GumboOutput* document = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.data(), bytes.size());
      std::vector<Hash> hashes;
      collect(document->root, hashes);
      gumbo_destroy_output(&kGumboDefaultOptions, document);
      if (!hashes.empty()) {
        const std::string name = "kHashes" + std::to_string(i);
        out << "constexpr CspHash " << name << "[] = {\n";
        for (const auto& h : hashes)
          out << "    {CspHash::Directive::" << (h.script ? "Script" : "Style") << ", " << literal(h.source)
              << "},\n";
        out << "};\n";
        pages.emplace_back(files[i], name);
      }
    }
  }
  // C++ has no empty arrays: an empty table is an empty span instead.
  std::string assets_table = "{}", hashes_table = "{}";
  if (!files.empty()) {
    out << "\nconstexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
      out << "    {" << literal(files[i]) << ", kAsset" << i << "},\n";
    out << "};\n";
    assets_table = "kAssets";
  }
  if (!pages.empty()) {
    out << "constexpr PageHashes kPageHashes[] = {\n";
    for (const auto& [page, name] : pages) out << "    {" << literal(page) << ", " << name << "},\n";
    out << "};\n";
    hashes_table = "kPageHashes";
  }
  out << "\n}  // namespace\n\n"
      << "EmbeddedAssets " << argv[3] << "() { return EmbeddedAssets(" << assets_table << ", {}, "
      << hashes_table << "); }\n\n}  // namespace quarnel::context\n";

  std::ifstream existing(argv[2], std::ios::binary);
  std::stringstream old;
  old << existing.rdbuf();
  if (existing && old.str() == out.str()) return 0;
  std::ofstream(argv[2], std::ios::binary) << out.str();
  return 0;
}
