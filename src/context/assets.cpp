/*
 * Looks up compiled-in files and policy hashes by path, and unpacks a file each time it is asked
 * for. The constructor sorts the two tables, and the binary searches in get and hashes rely on
 * that order. A missing path and data that does not decompress give the same empty result.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quarnel::context {

std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> compressed) {
  constexpr std::size_t kBufferSize = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::uint8_t in_buf[kBufferSize];
  std::uint8_t out_buf[kBufferSize];
  Bytes out;
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf;
  for (;;) {
    // Feed the decoder one input buffer at a time, as a streaming reader would.
    if (avail_in == 0 && consumed < compressed.size()) {
      // For example, 10000 compressed bytes are fed as 4096, 4096 and 1808.
      avail_in = std::min(kBufferSize, compressed.size() - consumed);
      std::memcpy(in_buf, compressed.data() + consumed, avail_in);
      consumed += avail_in;
      next_in = in_buf;
    }
    std::size_t avail_out = kBufferSize;
    std::uint8_t* next_out = out_buf;
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is examined, since the call that ends the stream can also produce
    // output.
    out.insert(out.end(), out_buf, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not one stream.
        if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
        return out;
      // The output buffer is full. The next round offers it empty again, while next_in and
      // avail_in still mark the unread input.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here too, on the first round.
        if (consumed == compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

// Only the table records are copied. Paths, compressed bytes and hashes stay views, so the
// caller's data must outlive this object.
EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> assets, std::span<const CspHash> global_hashes,
                               std::span<const PageHashes> page_hashes)
    : assets_(assets.begin(), assets.end()),
      global_hashes_(global_hashes),
      page_hashes_(page_hashes.begin(), page_hashes.end()) {
  std::ranges::sort(assets_, {}, &EmbeddedAsset::path);
  std::ranges::sort(page_hashes_, {}, &PageHashes::page);
}

EmbeddedAssets EmbeddedAssets::empty() { return EmbeddedAssets({}, {}, {}); }

std::optional<Bytes> EmbeddedAssets::get(std::string_view path) const {
  const auto it = std::ranges::lower_bound(assets_, path, {}, &EmbeddedAsset::path);
  // lower_bound gives the first path not less than the one sought, which may be a different file
  // or the end.
  if (it == assets_.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->compressed);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssets::iter() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
  all.reserve(assets_.size());
  for (const auto& asset : assets_) all.emplace_back(asset.path, asset.compressed);
  return all;
}

std::vector<CspHash> EmbeddedAssets::hashes(std::string_view page_path) const {
  std::vector<CspHash> all(global_hashes_.begin(), global_hashes_.end());
  const auto it = std::ranges::lower_bound(page_hashes_, page_path, {}, &PageHashes::page);
  // A page without an entry gets the global hashes alone.
  if (it != page_hashes_.end() && it->page == page_path)
    all.insert(all.end(), it->hashes.begin(), it->hashes.end());
  return all;
}

}  // namespace quarnel::context
