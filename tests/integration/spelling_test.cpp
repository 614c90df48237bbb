// Spell checking in the page's text fields with the session's languages:
// a misspelt word typed with the real keyboard is offered the engine's
// spelling guesses when right-clicked, which the engine's context menu (its
// API) shows. The dictionaries are loaded only once the user types: before,
// spell checking is still off.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "page_ui.hpp"

namespace quarnel::app {
namespace {

const std::string kSpellingTitle = "Quarnel Spelling Test";

struct FieldSeen {
  std::vector<std::string> guesses;
  bool menu = false;
  App* app = nullptr;
  WebKitWebView* view = nullptr;
  bool checking_before_typing = true;
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         FieldSeen* seen) {
  seen->menu = true;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS)
      continue;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(entry);
    seen->guesses.emplace_back(action ? gtk_action_get_label(action) : "");
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  seen->app->quit();
  return TRUE;  // the menu itself is not shown
}

TEST(Spelling, AMisspeltWordInATextFieldIsOfferedGuesses) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the word is typed and right-clicked with xdotool through the X server";
  Builder builder;
  testing::Reports reports({"never"});
  reports.install(builder);
  FieldSeen seen;
  builder.setup([&](App& app) {
    seen.app = &app;
    seen.view = testing::the_webview();
    if (seen.view) g_signal_connect(seen.view, "context-menu", G_CALLBACK(on_context_menu), &seen);
    return std::expected<void, Error>{};
  });
  reports.on_report([&](App&, const std::string& name) {
    if (name != "ready") return;
    seen.checking_before_typing =
        seen.view && webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(seen.view));
    const auto field = reports["ready"];
    std::thread([field] {
      // The engine checks a word once it is finished; then the pointer
      // right-clicks inside it.
      const std::string command = "wid=$(xdotool search --sync --onlyvisible --name '^" + kSpellingTitle +
                                  "$' | head -1) && xdotool windowactivate --sync $wid sleep 0.3 type "
                                  "--delay 60 'wrold ' && sleep 1 && "
                                  "xdotool mousemove --window $wid " +
                                  std::to_string(field["x"].get<int>() + 25) + " " +
                                  std::to_string(field["y"].get<int>()) + " sleep 0.3 click 3";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }).detach();
  });
  ASSERT_EQ(builder.run(testing::fixture_context("spell.html", kSpellingTitle), testing::gtk()), 0);

  EXPECT_FALSE(seen.checking_before_typing) << "the dictionaries were loaded before anything was typed";
  ASSERT_TRUE(seen.menu) << "no context menu";
  EXPECT_FALSE(seen.guesses.empty()) << "the engine offered no spelling guesses";
  EXPECT_NE(std::find(seen.guesses.begin(), seen.guesses.end(), "world"), seen.guesses.end());
}

}  // namespace
}  // namespace quarnel::app
