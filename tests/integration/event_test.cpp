// The event bridge in a real webview, with a capability set (compiled the way
// QUARNEL_CAPABILITIES compiles one) that grants the four event commands to
// the main window: listeners, emits and targets, a reload, native listeners,
// and real window events from the window manager.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "harness.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;
using testing::event_capabilities;
using testing::gtk;
using testing::refusal;
using testing::Reports;

TEST(Events, ListenEmitTargetsUnlistenAndReload) {
  Builder builder;
  Reports reports({"events", "reload"});
  reports.install(builder);
  std::vector<std::string> native;
  builder.setup([&](App& a) {
    // A native listener hears the page's emits too.
    a.events().listen_native("my-event", bridge::EventTarget::any(),
                             [&](const bridge::Event& e) { native.emplace_back(e.payload); });
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(
      builder.run(testing::fixture_context("events.html", "Quarnel Event Test", false, event_capabilities()),
                  gtk()),
      0);

  const json& r = reports["events"];
  const json id = r["firstId"];
  EXPECT_EQ(r["got"], json::parse(R"([{"event":"my-event","payload":5,"id":)" + id.dump() +
                                  R"(},{"event":"my-event","payload":null,"id":)" + id.dump() + "}]"));
  // emit_to Window main: Any, Window main and AnyLabel main, not Webview main.
  EXPECT_EQ(r["reached"], json({"Any", "AnyLabel", "Window"}));
  EXPECT_EQ(r["afterUnlisten"], 2);
  EXPECT_EQ(r["unknownIdWarning"], true);
  EXPECT_EQ(r["badName"], refusal("invalid args `event` for command `listen`: Event name must include only "
                                  "alphanumeric characters, `-`, `/`, `:` and `_`."));
  EXPECT_EQ(r["badTarget"], refusal("invalid args `target` for command `emit_to`: missing field `label`"));
  EXPECT_EQ(r["emptyName"], json({{"ok", nullptr}}));
  EXPECT_EQ(native, (std::vector<std::string>{"5", "null", "\"after unlisten\""}));

  // After the reload the old listener's id is still named and skipped.
  const json& reload = reports["reload"];
  EXPECT_EQ(reload["heard"], json({"after"}));
  EXPECT_THAT(reload["warnings"].dump(), ::testing::Not(::testing::HasSubstr("Couldn't find callback id")));
}

TEST(Events, ShippedCapabilitySetRefusesTheEventCommands) {
  Builder builder;
  Reports reports({"refused"});
  reports.install(builder);
  ASSERT_EQ(builder.run(testing::fixture_context("events-refused.html", "Quarnel Event Test"), gtk()), 0);
  const json& r = reports["refused"];
  for (const std::string command : {"listen", "unlisten", "emit", "emit_to"})
    EXPECT_EQ(r[command], refusal("Command plugin:event|" + command + " not allowed by ACL")) << command;
}

TEST(Events, RealWindowEventsReachTheWindowsListenersAndACloseRequestWaitsForThePage) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the resize, move, minimise, activation and close come from xdotool and "
                    "wmctrl, which reach only X windows; a Wayland client is told no position at all";
  Builder builder;
  Reports reports({"seen"});
  reports.install(builder);
  std::vector<std::string> windows_when_seen;
  reports.on_report([&](App& app, const std::string& name) {
    if (name == "seen") windows_when_seen = app.window_labels();
    if (name != "listening") return;
    std::thread([&app] {
      // Resize, move, lose and regain focus, then ask the window to close
      // through the window manager, as a user would.
      const int rc = std::system(
          "wid=$(xdotool search --sync --onlyvisible --name '^Quarnel Window Events$' | head -1) && "
          "xdotool windowsize $wid 700 500 sleep 0.6 windowmove $wid 120 90 sleep 0.6 && "
          "xdotool windowminimize $wid sleep 0.6 windowactivate --sync $wid sleep 0.6 && "
          "wmctrl -c 'Quarnel Window Events' && sleep 0.8");
      EXPECT_EQ(rc, 0);
      (void)app.evaluate_script("main", "seenEvents()");
    }).detach();
  });
  ASSERT_EQ(builder.run(testing::fixture_context("window-events.html", "Quarnel Window Events", false,
                                                 event_capabilities()),
                        gtk()),
            0);

  const json& seen = reports["seen"];
  ASSERT_TRUE(seen.contains("bridge://resize")) << seen.dump();
  EXPECT_EQ(seen["bridge://resize"].back(), json({{"width", 700}, {"height", 500}}));
  ASSERT_TRUE(seen.contains("bridge://move")) << seen.dump();
  EXPECT_TRUE(seen["bridge://move"].back()["x"].is_number_integer());
  EXPECT_TRUE(seen.contains("bridge://blur")) << seen.dump();
  EXPECT_TRUE(seen.contains("bridge://focus")) << seen.dump();
  // The window manager's close reached the page, which holds it off: the
  // window was still there when the page reported; the program then ended
  // through its quit path with status 0.
  EXPECT_EQ(seen["bridge://close-requested"], json({nullptr}));
  EXPECT_EQ(windows_when_seen, std::vector<std::string>{"main"});
}

// The desktop switches between its light and dark style while the program
// runs (here through the toolkit's theme setting, as the desktop's settings
// daemon changes it): the window's listeners hear of each switch, and the
// page's prefers-color-scheme follows.
TEST(Events, TheDesktopsStyleReachesThePage) {
  Builder builder;
  Reports reports({"themes"});
  reports.install(builder);
  reports.on_report([&](App& app, const std::string& name) {
    if (name != "listening") return;
    EXPECT_EQ(reports["listening"]["dark"], false);
    std::thread([&app] {
      for (const char* theme : {"Adwaita-dark", "Adwaita"}) {
        (void)app.run_on_main_thread(
            [theme] { g_object_set(gtk_settings_get_default(), "gtk-theme-name", theme, nullptr); });
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
      (void)app.evaluate_script("main", "seenThemes()");
    }).detach();
  });
  ASSERT_EQ(
      builder.run(testing::fixture_context("theme.html", "Quarnel Theme Test", false, event_capabilities()),
                  gtk()),
      0);

  EXPECT_EQ(reports["themes"]["events"], json({"dark", "light"}));
  EXPECT_EQ(reports["themes"]["schemes"], json({"dark", "light"}));
}

}  // namespace
}  // namespace quarnel::app
