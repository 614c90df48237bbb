#include "context/context.hpp"

#include <fmt/format.h>

#include "context/capability_file.hpp"
#include "context/default_icon.hpp"
#include "support/panic.hpp"

namespace quarnel::context {

// The capability file compiled in with QUARNEL_CAPABILITIES (checked by the
// build); empty when the program ships its empty set.
extern const std::string_view kBuiltCapabilities;

std::shared_ptr<const CapabilitySet> built_capabilities() {
  if (kBuiltCapabilities.empty()) return std::make_shared<const CapabilitySet>(shipped_capabilities());
  auto set = read_capability_file(kBuiltCapabilities);
  // The build read this very text with the same reader, so this is a fault of
  // the build, not of anything a user can do.
  if (!set) panic("the compiled capability set does not read: " + set.error());
  set->catalogue = permission_catalogue();
  return std::make_shared<const CapabilitySet>(std::move(*set));
}

PackageInfo build_package_info(const Config& config) {
  PackageInfo info;
  info.name = config.productName.value_or("");
  auto version = support::parse_semver(config.version.value_or("0.0.0"));
  if (!version) panic(fmt::format("invalid package version: {}", version.error()));
  info.version = std::move(*version);
  info.package_name = "quarnel-engine";
  return info;
}

Context make_shipped_context() {
  Context ctx;
  ctx.config = build_config();
  ctx.assets = std::make_unique<EmbeddedAssets>(built_assets());
  ctx.default_window_icon = Image{default_icon_rgba(), kDefaultIconWidth, kDefaultIconHeight};
  ctx.package_info = build_package_info(ctx.config);
  ctx.capabilities = built_capabilities();
  return ctx;
}

}  // namespace quarnel::context
