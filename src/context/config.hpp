#pragma once
// The configuration record: what the product is called, where its page comes
// from, which window to open and with which properties, and the content
// security policy of the pages the program serves itself. It is built in
// memory by straight-line code (never parsed from a file) and never changed.

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/url.hpp"

namespace quarnel::context {

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

// `preventOverflow`: either a plain flag or a margin kept free around the
// window inside the monitor's work area.
struct PreventOverflowMargin {
  double width = 0;
  double height = 0;
  bool operator==(const PreventOverflowMargin&) const = default;
};
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

// Where a window's page comes from: a path relative to the application's
// front end ("index.html"), or a full URL (external or custom scheme).
struct AppPath {
  std::string path;
  bool operator==(const AppPath&) const = default;
};
using WindowUrl = std::variant<AppPath, support::Url>;

// One window of the configuration. Member names follow the configuration
// keys; the defaults are those of a window built with nothing configured.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url = AppPath{"index.html"};
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Bridge App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<LogicalPosition> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<support::Url> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
};

// The content security policy: one policy text, or directives with their
// source lists.
using Csp = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;
// Whether the shell may add nonces and hashes: a flag for every directive,
// or the names of the directives it must leave alone.
using CspModificationDisabled = std::variant<bool, std::vector<std::string>>;

struct AssetSchemeConfig {
  bool enabled = false;
  std::vector<std::string> scope;  // allowed paths
};

enum class SecurityPattern { Brownfield, Isolation };

struct SecurityConfig {
  std::optional<Csp> csp;
  std::optional<Csp> devCsp;
  bool freezePrototype = false;
  CspModificationDisabled dangerousDisableAssetCspModification = false;
  AssetSchemeConfig assetProtocol;
  SecurityPattern pattern = SecurityPattern::Brownfield;
  std::vector<nlohmann::json> capabilities;  // identifiers or inline capabilities
  std::optional<nlohmann::json> headers;
};

struct TrayIconConfig {
  std::string iconPath;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<TrayIconConfig> trayIcon;
};

// Where the page comes from at run time: a URL, a directory, or a list of files.
struct FrontendDir {
  std::string path;
};
using FrontendSource = std::variant<support::Url, FrontendDir, std::vector<std::string>>;

struct BuildConfig {
  std::optional<FrontendSource> frontendDist;
  std::optional<support::Url> devUrl;
  // The rest of the build settings are not used at run time and stay empty.
  std::optional<std::string> runner;
  std::optional<std::string> beforeDevCommand;
  std::optional<std::string> beforeBuildCommand;
  std::optional<std::string> beforeBundleCommand;
  std::vector<std::string> features;
  std::vector<std::string> additionalWatchFolders;
  bool removeUnusedCommands = false;
};

struct BundleConfig {
  bool active = false;
  std::string targets = "all";
  std::vector<std::string> icon;
  std::optional<std::vector<std::string>> externalBin;
  // Shown in the About dialog when set; not set in this program.
  std::optional<std::string> copyright;
  std::optional<std::string> publisher;
};

struct Config {
  std::optional<std::string> productName;
  std::optional<std::string> version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // Settings for command groups, by group name. A group with no entry is
  // initialised with a null value and keeps its defaults.
  std::map<std::string, nlohmann::json> plugins;

  // The URL every app-relative window address resolves against: the
  // front-end URL when the front end is a URL.
  const support::Url* frontend_url() const;
};

// The build settings of this program.
std::string_view shipped_frontend_url();
std::string_view shipped_service_domain();

// The policy text for a service domain: six directives in a fixed order.
std::string content_security_policy(std::string_view service_domain);

// The program's configuration, as straight-line construction. Panics if one
// of the built-in URLs does not parse.
Config build_config();

}  // namespace quarnel::context
