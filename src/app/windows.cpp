// Windows and their webviews, built from the configuration and recorded in
// the registry.

#include <algorithm>

#include "app/app.hpp"
#include "support/log.hpp"
#include "window/label.hpp"
#include "window/page_url.hpp"

namespace quarnel::app {

namespace {

// Has three outcomes: an error for an unusable proxy address, an empty optional when none is
// configured, or the proxy itself. The caller therefore tests the expected first and passes the
// inner optional on as it is.
std::expected<std::optional<platform::Proxy>, Error> proxy_of(const context::WindowConfig& c) {
  if (!c.proxyUrl) return std::nullopt;
  const auto& url = *c.proxyUrl;
  platform::ProxyKind kind;
  if (url.scheme() == "http")
    kind = platform::ProxyKind::Http;
  else if (url.scheme() == "socks5")
    kind = platform::ProxyKind::Socks5;
  else
    return std::unexpected(make_error(ErrorKind::InvalidProxyUrl));
  // A scheme alone is not enough, since the result is built from a host name and a port.
  if (!url.has_host() || url.hostname().empty())
    return std::unexpected(make_error(ErrorKind::InvalidProxyUrl));
  // An address without a port gets the usual one for its kind: 80 for http, 1080 for socks5.
  const auto port = url.port_number().value_or(kind == platform::ProxyKind::Http ? 80 : 1080);
  return platform::Proxy{kind, url.hostname(), port};
}

// Size and position come from the computed geometry, not straight from the configuration. Parent
// and icon stay unset here; create_window fills them in.
platform::NativeWindowOptions window_options(const context::WindowConfig& c,
                                             const window::InitialGeometry& g) {
  platform::NativeWindowOptions o;
  o.title = c.title;
  o.inner_size = g.inner_size;
  o.position = g.position;
  // One configured side is enough to set the limit, and the other becomes 0: minWidth 400 alone
  // gives 400x0. The maximum below works the same way, so a 0 there also means a side that was not
  // configured.
  if (c.minWidth || c.minHeight)
    o.min_size = window::LogicalSize{c.minWidth.value_or(0), c.minHeight.value_or(0)};
  if (c.maxWidth || c.maxHeight)
    o.max_size = window::LogicalSize{c.maxWidth.value_or(0), c.maxHeight.value_or(0)};
  o.resizable = c.resizable;
  o.maximizable = c.maximizable;
  o.minimizable = c.minimizable;
  o.closable = c.closable;
  o.fullscreen = c.fullscreen;
  o.maximized = c.maximized;
  o.focus = c.focus;
  o.focusable = c.focusable;
  o.visible = c.visible;
  o.decorations = c.decorations;
  o.transparent = c.transparent;
  o.always_on_top = c.alwaysOnTop;
  o.always_on_bottom = c.alwaysOnBottom;
  o.visible_on_all_workspaces = c.visibleOnAllWorkspaces;
  o.content_protected = c.contentProtected;
  o.skip_taskbar = c.skipTaskbar;
  o.shadow = c.shadow;
  o.window_classname = c.windowClassname;
  o.theme = c.theme;
  o.background_color = c.backgroundColor;
  return o;
}

}  // namespace

// Everything that can be refused from the configuration alone is checked first, so those errors
// return with no native object to undo. Then come the native window, its webview, the registry
// entry and the events, in that order.
std::expected<void, Error> App::create_window(const context::WindowConfig& c) {
  // Labels are checked before anything native is made.
  if (!window::is_valid_label(c.label)) return std::unexpected(make_error(ErrorKind::InvalidLabel));
  if (window(c.label)) return std::unexpected(make_error(ErrorKind::WindowLabelTaken, c.label));
  // The webview takes the window's label, so the label must be free among webviews too.
  if (webview(c.label)) return std::unexpected(make_error(ErrorKind::WebviewLabelTaken, c.label));

  std::optional<platform::WindowId> parent;
  if (c.parent) {
    // The parent is looked up by label now, so it has to be created before its children.
    const auto owner = window(*c.parent);
    if (!owner) return std::unexpected(make_error(ErrorKind::WindowNotFound));
    parent = owner->id;
  }

  // The webview is prepared before the window exists: address, scripts, schemes.
  auto url = window::resolve_page_url(c.url, context_.config);
  if (!url) return std::unexpected(url.error());
  auto proxy = proxy_of(c);
  if (!proxy) return std::unexpected(proxy.error());

  platform::NativeWebviewOptions wv;
  wv.label = c.label;
  // A blank page is passed on as an empty address, while the registry record further down keeps
  // the resolved one.
  wv.url = url->href() == "about:blank" ? std::string() : url->href();
  wv.user_agent = c.userAgent;
  wv.additional_browser_args = c.additionalBrowserArgs;
  wv.drag_drop = c.dragDropEnabled;
  wv.javascript_disabled = c.javascriptDisabled;
  wv.incognito = c.incognito;
  wv.data_directory = c.dataDirectory;
  wv.data_store_identifier = c.dataStoreIdentifier;
  wv.proxy = *proxy;
  wv.background_color = c.backgroundColor;
  wv.background_throttling = c.backgroundThrottling;
  wv.devtools = c.devtools;
  wv.transparent_window = c.transparent;
  wv.automation = webview_defaults_.automation;
  wv.trusted_certificates = webview_defaults_.trusted_certificates;
  wv.init_scripts = bridge_.page_scripts(c, groups_.init_scripts());
  for (const auto& [name, handler] : bridge_.schemes()) {
    // The first handler listed for a scheme name wins; later ones with the same name are skipped.
    const bool taken = std::ranges::any_of(wv.schemes, [&](const auto& s) { return s.first == name; });
    if (!taken) wv.schemes.emplace_back(name, handler);
  }
  wv.ipc_handler = bridge_.ipc_handler();

  const window::MonitorLookup monitors{
      [this] { return platform_->primary_monitor(); },
      [this](window::LogicalPosition p) { return platform_->monitor_at(p); }};
  auto options = window_options(c, window::initial_geometry(c, monitors, platform_->menu_bar_height()));
  options.parent = parent;
  options.icon = context_.default_window_icon;

  auto window_id = platform_->create_window(options);
  if (!window_id) return std::unexpected(window_id.error());
  // Copied because the options are moved away on the next line and the log message still needs the
  // address.
  const std::string page = wv.url;
  auto webview_id = platform_->create_webview(*window_id, std::move(wv));
  if (!webview_id) {
    // The window is not in the registry yet, so this is the last place that holds its id; without
    // this call it would stay open with no webview.
    platform_->destroy_window(*window_id);
    return std::unexpected(webview_id.error());
  }
  // Recorded only once both native parts exist, so a failed creation leaves the label free for
  // another try.
  registry_.add(bridge::WindowRecord{c.label, *window_id, {c.label}},
                bridge::WebviewRecord{c.label, c.label, *webview_id, std::move(*url)});
  log::debug("created window `{}` ({}x{} logical pixels) loading {}", c.label, options.inner_size.width,
             options.inner_size.height, log::escape(page));
  (void)events().emit("bridge://window-created", {{"label", c.label}});
  (void)events().emit("bridge://webview-created", {{"label", c.label}});
  // The results of both events are discarded: the window already exists and is recorded, so a
  // failed emit does not turn creation into an error.
  return {};
}

}  // namespace quarnel::app
