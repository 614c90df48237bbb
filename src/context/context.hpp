#pragma once
// The application context: the single record the entry point builds and hands
// to the window shell by value. Tests build their own (another front-end URL,
// another capability set) without touching the program.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/capabilities.hpp"
#include "context/config.hpp"
#include "support/semver.hpp"

namespace quarnel::context {

// RGBA pixels, rows top to bottom. Borrowed constant bytes: the icon is never
// decoded or copied at run time.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PackageInfo {
  std::string name;
  support::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the program's own package name
};

struct Context {
  Config config;
  std::unique_ptr<AssetProvider> assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageInfo package_info;
  // The resolved capability set with the permission catalogue; shared with
  // the dispatcher, never changed. Absent means nothing is granted.
  std::shared_ptr<const CapabilitySet> capabilities;
  std::optional<std::vector<std::string>> global_scripts;
};

// The package information of this program (name and version from the
// configuration); panics if the version text is not a semantic version.
PackageInfo build_package_info(const Config& config);

// The context the shipped program runs with.
Context make_shipped_context();

// The capability set the program was built with: the file given to
// QUARNEL_CAPABILITIES at build time, or the shipped empty set; with the
// permission catalogue beside it.
std::shared_ptr<const CapabilitySet> built_capabilities();

// The files the program was built with (QUARNEL_ASSETS_DIR), or none.
EmbeddedAssets built_assets();

}  // namespace quarnel::context
