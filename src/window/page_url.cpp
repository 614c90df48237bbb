/*
 * Works out the address a webview starts on and the origin string of a URL. App paths resolve
 * against the configured front end or the bridge origin, which is parsed once and then copied out.
 */
#include "window/page_url.hpp"

#include "support/panic.hpp"

namespace quarnel::window {

support::Url page_base_url(const context::Config& config) {
  if (const auto* url = config.frontend_url()) return *url;
  static const support::Url app_origin = [] {
    auto url = support::Url::parse("bridge://localhost");
    if (!url) panic("the app origin does not parse");
    return std::move(*url);
  }();
  return app_origin;
}

std::expected<support::Url, Error> resolve_page_url(const context::WindowUrl& address,
                                                    const context::Config& config) {
  support::Url resolved;
  if (const auto* external = std::get_if<support::Url>(&address)) {
    resolved = *external;
  } else {
    const auto& path = std::get<context::AppPath>(address).path;
    const support::Url base = page_base_url(config);
    if (path == "index.html") {
      resolved = base;
    } else {
      auto joined = support::Url::parse(path, &base);
      // A relative reference against a valid base only fails for hosts or
      // ports that cannot be parsed; such an address cannot be loaded at all.
      if (!joined) return std::unexpected(make_error(ErrorKind::CreateWebview, "invalid URL `" + path + "`"));
      resolved = std::move(*joined);
    }
  }
  // Tested after resolving, so an app path that is itself an absolute data: URL is refused as
  // well.
  if (resolved.scheme() == "data") return std::unexpected(make_error(ErrorKind::DataUrl));
  return resolved;
}

std::string webview_origin(const support::Url& url) {
  std::string origin = url.scheme() + "://" + url.hostname();
  if (const auto port = url.port_number()) origin += ":" + std::to_string(*port);
  return origin;
}

}  // namespace quarnel::window
