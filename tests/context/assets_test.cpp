#include "context/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace quarnel::context {
namespace {

Bytes compress(const std::string& text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }

// A small provider over real Brotli data: a page larger than one 4096-byte
// buffer in both directions, a tiny script, and a corrupt stream.
class AssetsTest : public ::testing::Test {
 protected:
  AssetsTest() {
    // Pseudo-random digits barely compress, so the stream itself spans
    // several 4096-byte input buffers too.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
      page_ += "<p>";
      for (int j = 0; j < 8; ++j) {
        seed = seed * 1103515245u + 12345u;
        page_ += static_cast<char>('0' + (seed >> 16) % 10);
      }
      page_ += "</p>\n";
    }
    page_z_ = compress(page_);
    script_z_ = compress("console.log(1)");
    // Brotli carries no checksum, so the corruption has to break the
    // stream's structure: here its header.
    corrupt_z_ = page_z_;
    std::fill_n(corrupt_z_.begin(), 8, 0xff);
    truncated_z_.assign(page_z_.begin(), page_z_.begin() + page_z_.size() / 2);
    assets_ = {{"script.js", script_z_},
               {"index.html", page_z_},
               {"broken.html", corrupt_z_},
               {"cut.html", truncated_z_}};
    pages_ = {{"index.html", page_hashes_}};
  }

  std::string page_;
  Bytes page_z_, script_z_, corrupt_z_, truncated_z_;
  std::vector<EmbeddedAsset> assets_;
  static constexpr auto kScript = CspHash::Directive::Script;
  static constexpr auto kStyle = CspHash::Directive::Style;
  std::array<CspHash, 1> global_{{{kScript, "'sha256-global'"}}};
  std::array<CspHash, 2> page_hashes_{{{kScript, "'sha256-a'"}, {kStyle, "'sha256-b'"}}};
  std::vector<PageHashes> pages_;
};

TEST_F(AssetsTest, GetDecompressesAcrossBufferBoundaries) {
  ASSERT_GT(page_.size(), 3u * 4096);
  ASSERT_GT(page_z_.size(), 4096u);
  const EmbeddedAssets provider(assets_, global_, pages_);
  auto page = provider.get("index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(as_text(*page), page_);
  EXPECT_EQ(as_text(*provider.get("script.js")), "console.log(1)");
}

TEST_F(AssetsTest, MissingCorruptAndTruncatedGiveNothing) {
  const EmbeddedAssets provider(assets_, global_, pages_);
  EXPECT_FALSE(provider.get("nope.html"));
  EXPECT_FALSE(provider.get("broken.html"));
  EXPECT_FALSE(provider.get("cut.html"));
  // Trailing garbage after a complete stream is not a valid asset either.
  Bytes trailing = script_z_;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  EXPECT_FALSE(brotli_decompress({}));
}

TEST_F(AssetsTest, IterAndHashes) {
  const EmbeddedAssets provider(assets_, global_, pages_);
  EXPECT_EQ(provider.iter().size(), 4u);
  EXPECT_EQ(
      provider.hashes("index.html"),
      (std::vector<CspHash>{{kScript, "'sha256-global'"}, {kScript, "'sha256-a'"}, {kStyle, "'sha256-b'"}}));
  EXPECT_EQ(provider.hashes("other.html"), (std::vector<CspHash>{{kScript, "'sha256-global'"}}));
}

}  // namespace
}  // namespace quarnel::context
