/*
 * Assembles the program's configuration from constants and build-time macros. build_config starts
 * from a default Config and fills in one window, a content security policy derived from the
 * service domain, and the development and front-end URLs. The URLs are parsed on the way in, so a
 * bad one ends in a panic and not in an error the caller could handle.
 */
#include "context/config.hpp"

#include <fmt/format.h>

#include "support/panic.hpp"

namespace quarnel::context {

namespace {

// For built-in text only. The dereference after the check relies on panic not returning.
support::Url parse_builtin_url(std::string_view text) {
  auto url = support::Url::parse(text);
  if (!url) panic(fmt::format("invalid built-in URL `{}`", text));
  return std::move(*url);
}

// Many of these lines restate WindowConfig defaults; the values that differ are the centring, the
// size, the minimum size and the title.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = AppPath{"index.html"};
  w.dragDropEnabled = true;
  w.center = true;
  w.width = 1440;
  w.height = 900;
  w.minWidth = 1024;
  w.minHeight = 768;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = "Quarnel Pro";
  w.focus = true;
  w.focusable = true;
  w.visible = true;
  w.decorations = true;
  w.shadow = true;
  w.allowLinkPreview = true;
  return w;
}

}  // namespace

// Null when no front end is set or when it is a directory or file list. The pointer refers into
// this Config, so it must not outlive it.
const support::Url* Config::frontend_url() const {
  if (!build.frontendDist) return nullptr;
  return std::get_if<support::Url>(&*build.frontendDist);
}

std::string_view shipped_frontend_url() { return QUARNEL_FRONTEND_URL; }
std::string_view shipped_service_domain() { return QUARNEL_SERVICE_DOMAIN; }

std::string content_security_policy(std::string_view domain) {
  // A service-domain source admits every subdomain over one scheme.
  const auto service = [&](std::string_view scheme) { return fmt::format("{}://*.{}", scheme, domain); };
  // Placeholders fill by position: https and wss go to connect-src, the last https to img-src.
  return fmt::format(
      "default-src 'self'; "
      "connect-src 'self' {} {} http://localhost:* ws://localhost:*; "
      "img-src 'self' {} data: blob:; "
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:",
      service("https"), service("wss"), service("https"));
}

Config build_config() {
  Config config;
  config.productName = "Quarnel Pro";
  config.version = QUARNEL_VERSION;  // the project version of the build
  config.identifier = "pro.quarnel.desktop";

  config.app.windows.push_back(main_window());
  config.app.security.csp = content_security_policy(shipped_service_domain());
  config.app.security.dangerousDisableAssetCspModification = false;
  config.app.security.pattern = SecurityPattern::Brownfield;

  config.build.devUrl = parse_builtin_url("http://localhost:3010/");
  // Stored as a Url, which is what makes frontend_url return non-null for this configuration.
  config.build.frontendDist = parse_builtin_url(shipped_frontend_url());

  config.bundle.targets = "all";
  config.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
  return config;
}

}  // namespace quarnel::context
