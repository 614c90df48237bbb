#include "context/context.hpp"

#include <fmt/format.h>

#include "context/default_icon.hpp"
#include "support/panic.hpp"

namespace quarnel::context {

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
  ctx.assets = std::make_unique<EmbeddedAssets>(EmbeddedAssets::empty());
  ctx.default_window_icon = Image{default_icon_rgba(), kDefaultIconWidth, kDefaultIconHeight};
  ctx.package_info = build_package_info(ctx.config);
  ctx.capabilities = std::make_shared<const CapabilitySet>(shipped_capabilities());
  return ctx;
}

}  // namespace quarnel::context
