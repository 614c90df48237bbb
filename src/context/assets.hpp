#pragma once
// Page files compiled into the program, served under the application's own
// scheme. Files are stored Brotli-compressed; content security policy hashes
// of inline scripts and styles are kept per page and globally.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::context {

using Bytes = std::vector<std::uint8_t>;

// A content-security-policy source hash (e.g. "'sha256-...'") of an inline
// script or an inline style, which says the directive it belongs to.
struct CspHash {
  enum class Directive { Script, Style };
  Directive directive = Directive::Script;
  std::string_view source;
  bool operator==(const CspHash&) const = default;
};

// The running application as the context's hooks receive it. Nothing of it
// is needed here, so the context names nothing above itself; the application
// layer implements it.
class Application {
 public:
  virtual ~Application() = default;
};

// The interface through which the window shell reads embedded page files.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Called once when the application is set up.
  virtual void setup(Application& app) = 0;
  // The decompressed file at `path`, or nothing when there is no such file or
  // its stored bytes do not decompress.
  virtual std::optional<Bytes> get(std::string_view path) const = 0;
  // Every (path, compressed bytes) pair.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const = 0;
  // The global hashes, then the page's own hashes when the page has any.
  virtual std::vector<CspHash> hashes(std::string_view page_path) const = 0;
};

// One embedded file: its path and Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
};

struct PageHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

// The compiled-in provider: read-only tables fixed at build time. The tables
// are sorted by path so that lookups are binary searches over constant data.
class EmbeddedAssets final : public AssetProvider {
 public:
  EmbeddedAssets(std::span<const EmbeddedAsset> assets, std::span<const CspHash> global_hashes,
                 std::span<const PageHashes> page_hashes);
  // The provider of this program: no files, no hashes.
  static EmbeddedAssets empty();

  void setup(Application&) override {}
  std::optional<Bytes> get(std::string_view path) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const override;
  std::vector<CspHash> hashes(std::string_view page_path) const override;

 private:
  std::vector<EmbeddedAsset> assets_;
  std::span<const CspHash> global_hashes_;
  std::vector<PageHashes> page_hashes_;
};

// Decompresses a complete Brotli (RFC 7932) stream through 4096-byte input and
// output buffers; nothing when the stream is corrupt or truncated.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace quarnel::context
