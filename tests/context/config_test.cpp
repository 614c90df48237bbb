/*
 * Pins the built configuration and the shipped context to literal values, so a changed setting
 * fails here until the expectation is changed with it. The first tests read the result of
 * build_config part by part: identity, security and the main window. The policy text is also built
 * for another domain, and a bare WindowConfig is checked alone to tell defaults from configured
 * values. The last test takes the whole context from make_shipped_context and looks at its package
 * data, assets and icon. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "context/default_icon.hpp"

namespace quarnel::context {
namespace {

TEST(Config, ProductIdentityAndUrls) {
  const Config c = build_config();
  EXPECT_EQ(c.productName, "Quarnel Pro");
  EXPECT_EQ(c.version, "3.8.0");
  EXPECT_EQ(c.identifier, "pro.quarnel.desktop");
  // Asserted, not just expected, because the next line dereferences it.
  ASSERT_TRUE(c.build.devUrl);
  EXPECT_EQ(c.build.devUrl->href(), "http://localhost:3010/");
  ASSERT_NE(c.frontend_url(), nullptr);
  EXPECT_EQ(c.frontend_url()->href(), shipped_frontend_url());
  EXPECT_TRUE(c.plugins.empty());
  EXPECT_FALSE(c.app.trayIcon);
  EXPECT_EQ(c.bundle.targets, "all");
  EXPECT_EQ(c.bundle.icon,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(c.bundle.externalBin);
}

TEST(Config, SecuritySettings) {
  // If build_config returns by value, binding to a member of the temporary keeps the whole Config
  // alive until the test ends. That holds for plain member access only; a function call in the
  // chain would leave the reference dangling.
  const SecurityConfig& s = build_config().app.security;
  ASSERT_TRUE(s.csp);
  // The policy is a variant inside an optional: std::get throws if it holds something other than
  // the single string.
  EXPECT_EQ(std::get<std::string>(*s.csp), content_security_policy(shipped_service_domain()));
  EXPECT_FALSE(s.devCsp);
  EXPECT_FALSE(s.freezePrototype);
  // Tests the held type as well as the value, since std::get<bool> throws for any other
  // alternative.
  EXPECT_EQ(std::get<bool>(s.dangerousDisableAssetCspModification), false);
  EXPECT_FALSE(s.assetProtocol.enabled);
  EXPECT_TRUE(s.assetProtocol.scope.empty());
  EXPECT_EQ(s.pattern, SecurityPattern::Brownfield);
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.headers);
}

// The adjacent literals join into one string that must match to the last character, with no
// semicolon after the final directive. The domain appears three times: for https and wss under
// connect-src, and for https under img-src.
TEST(Config, PolicyTextHasSixDirectivesInOrder) {
  EXPECT_EQ(
      content_security_policy("example.org"),
      "default-src 'self'; "
      "connect-src 'self' https://*.example.org wss://*.example.org http://localhost:* ws://localhost:*; "
      "img-src 'self' https://*.example.org data: blob:; "
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:");
}

// Every key of the main window, against the value the product ships with.
TEST(Config, MainWindowHasEveryConfiguredValue) {
  const auto& windows = build_config().app.windows;
  // Guards the index below; an empty list would make windows[0] undefined.
  ASSERT_EQ(windows.size(), 1u);
  const WindowConfig& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(std::get<AppPath>(w.url).path, "index.html");
  EXPECT_FALSE(w.userAgent);
  EXPECT_TRUE(w.dragDropEnabled);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.minWidth, 1024);
  EXPECT_EQ(w.minHeight, 768);
  EXPECT_FALSE(w.maxWidth);
  EXPECT_FALSE(w.maxHeight);
  EXPECT_FALSE(w.preventOverflow);
  // Flags expected to be equal share one expectation, so a failure points to the group and not to
  // the single flag.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "Quarnel Pro");
  EXPECT_FALSE(w.fullscreen);
  EXPECT_TRUE(w.focus && w.focusable);
  EXPECT_FALSE(w.transparent || w.maximized);
  EXPECT_TRUE(w.visible && w.decorations);
  EXPECT_FALSE(w.alwaysOnBottom || w.alwaysOnTop || w.visibleOnAllWorkspaces);
  EXPECT_FALSE(w.contentProtected || w.skipTaskbar);
  EXPECT_FALSE(w.windowClassname);
  EXPECT_FALSE(w.theme);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_FALSE(w.trafficLightPosition);
  EXPECT_FALSE(w.hiddenTitle || w.acceptFirstMouse);
  EXPECT_FALSE(w.tabbingIdentifier || w.additionalBrowserArgs);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.windowEffects);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.parent || w.proxyUrl);
  EXPECT_FALSE(w.zoomHotkeysEnabled || w.browserExtensionsEnabled || w.useHttpsScheme);
  EXPECT_FALSE(w.devtools);
  EXPECT_FALSE(w.backgroundColor || w.backgroundThrottling);
  EXPECT_FALSE(w.javascriptDisabled);
  EXPECT_TRUE(w.allowLinkPreview);
  EXPECT_FALSE(w.disableInputAccessoryView);
  EXPECT_FALSE(w.dataDirectory || w.dataStoreIdentifier);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::Default);
}

// These differ from the main window's 1440 by 900, centred, so the values tested above must come
// from the configuration and not from the type.
TEST(Config, UnconfiguredWindowDefaults) {
  const WindowConfig w;
  EXPECT_EQ(w.title, "Bridge App");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.center);
}

TEST(Context, ShippedContextMembers) {
  const Context ctx = make_shipped_context();
  EXPECT_EQ(ctx.package_info.name, "Quarnel Pro");
  EXPECT_EQ(support::to_string(ctx.package_info.version), "3.8.0");
  EXPECT_TRUE(ctx.package_info.version.pre.empty());
  EXPECT_TRUE(ctx.package_info.version.build.empty());
  EXPECT_EQ(ctx.package_info.package_name, "quarnel-engine");
  EXPECT_TRUE(ctx.package_info.authors.empty());
  EXPECT_TRUE(ctx.package_info.description.empty());
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.global_scripts);
  // The asset source exists but holds nothing: lookup, listing and hashes all come back empty, and
  // callers need no null check for it.
  ASSERT_TRUE(ctx.assets);
  EXPECT_FALSE(ctx.assets->get("index.html"));
  EXPECT_TRUE(ctx.assets->iter().empty());
  EXPECT_TRUE(ctx.assets->hashes("index.html").empty());

  ASSERT_TRUE(ctx.default_window_icon);
  const Image& icon = *ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each make 4096. The size is asserted because fixed offsets are
  // read below.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Borrowed, not copied, and a real mark: transparent corner, opaque centre.
  EXPECT_EQ(icon.rgba.data(), default_icon_rgba().data());
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha is the last of a pixel's four bytes, so row 16, column 16 has it at (16 * 32 + 16) * 4 +
  // 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace quarnel::context
