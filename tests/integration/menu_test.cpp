// The application menu in the real toolkit: items chosen with the real
// keyboard while the page has the focus reach the application as menu
// events; predefined items act and report nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/app.hpp"
#include "harness.hpp"

namespace quarnel::app {
namespace {

using ::testing::ElementsAre;
namespace menu = window::menu;

menu::Menu test_menu() {
  const auto key = [](std::uint8_t modifiers, const char* k) { return *menu::key_equivalent(modifiers, k); };
  menu::Submenu sub{"test-menu", "Test", true, {}};
  sub.items.push_back({menu::NormalItem{"normal-1", "Normal", true, key(menu::Super | menu::Shift, "k")}});
  sub.items.push_back(
      {menu::CheckItem{"check-1", "Check", true, key(menu::Super | menu::Shift, "l"), false}});
  sub.items.push_back({menu::IconItem{menu::next_id(), "Icon", false, std::nullopt, "document-open"}});
  sub.items.push_back({menu::predefined(menu::Predefined::SelectAll, "Quarnel Menu Test")});
  menu::Menu m;
  m.submenus.push_back(std::move(sub));
  return m;
}

TEST(Menu, ChosenItemsBecomeMenuEventsAndPredefinedOnesDoNot) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the keys are typed with xdotool through the X server, and a Wayland "
                    "compositor takes no input from other clients";
  Builder builder;
  std::vector<std::string> events;
  builder.menu([](const context::Context&) { return test_menu(); });
  builder.on_menu_event([&](App&, const std::string& id) { events.push_back(id); });
  builder.setup([](App& app) {
    std::thread([&app] {
      // Keys go to the page first (its field has the focus) and on to the
      // menu. Then the keyboard opens the bar (F10) and chooses the first
      // item, and Select All by its key equivalent, which reports nothing;
      // the disabled icon item cannot be chosen.
      const int rc = std::system(
          "wid=$(xdotool search --sync --onlyvisible --name '^Quarnel Menu Test$' | head -1) && "
          "xdotool windowactivate --sync $wid sleep 1.5 && "
          "xdotool key --clearmodifiers ctrl+shift+k sleep 0.3 key --clearmodifiers ctrl+shift+l sleep 0.3 "
          "key --clearmodifiers ctrl+a sleep 0.3 key --clearmodifiers ctrl+shift+l sleep 0.3 "
          "key F10 sleep 0.5 key Down sleep 0.3 key Return sleep 0.5");
      EXPECT_EQ(rc, 0);
      (void)app.run_on_main_thread([&app] { app.quit(); });
    }).detach();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(testing::fixture_context("index.html", "Quarnel Menu Test"), testing::gtk()), 0);
  EXPECT_THAT(events, ElementsAre("normal-1", "check-1", "check-1", "normal-1"));
}

}  // namespace
}  // namespace quarnel::app
