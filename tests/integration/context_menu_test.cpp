// The page's context menu as the user gets it, right-clicked with the real
// pointer on each kind of element: the engine's items, less those that lead
// to what the program refuses or lacks (a second window, a download, the
// inspector), with no separator left doubled or at an end. The items are
// read through the engine's "context-menu" signal by a handler connected
// after the program's own, so it sees the menu as it would be shown.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "page_ui.hpp"

namespace quarnel::app {
namespace {

const std::string kMenuTitle = "Quarnel Context Menu Test";

// A menu's items by their engine action ("open-link", "separator", …), a
// submenu's in brackets after its own.
std::vector<std::string> item_names(WebKitContextMenu* menu) {
  std::vector<std::string> names;
  GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    if (webkit_context_menu_item_is_separator(item)) {
      names.emplace_back("separator");
      continue;
    }
    const GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
    names.emplace_back(value ? value->value_nick : "?");
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
      names.emplace_back("[");
      for (auto& name : item_names(submenu)) names.push_back(std::move(name));
      names.emplace_back("]");
    }
  }
  g_type_class_unref(actions);
  return names;
}

struct MenuRow {
  const char* element;  // the fixture element's id
  std::vector<std::string> items;
};

void PrintTo(const MenuRow& row, std::ostream* out) { *out << row.element; }

struct MenuSeen {
  App* app = nullptr;
  bool shown = false;
  std::vector<std::string> items;
};

gboolean on_menu_shown(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       MenuSeen* seen) {
  seen->shown = true;
  seen->items = item_names(menu);
  seen->app->quit();
  return TRUE;  // read, not shown: nothing is left open for the next test
}

class ContextMenu : public ::testing::TestWithParam<MenuRow> {};

TEST_P(ContextMenu, OffersNoDeadEnds) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the element is right-clicked with xdotool through the X server";
  const MenuRow& row = GetParam();
  Builder builder;
  testing::Reports reports({"never"});
  reports.install(builder);
  MenuSeen seen;
  builder.setup([&](App& app) {
    seen.app = &app;
    // The program's own handler was connected as the webview was made.
    g_signal_connect(testing::the_webview(), "context-menu", G_CALLBACK(on_menu_shown), &seen);
    return std::expected<void, Error>{};
  });
  reports.on_report([&](App&, const std::string& name) {
    if (name != "ready") return;
    const auto& at = reports["ready"][row.element];
    testing::drive(kMenuTitle, "xdotool mousemove --window $wid " + std::to_string(at["x"].get<int>()) + " " +
                                   std::to_string(at["y"].get<int>()) + " sleep 0.2 click 3");
  });
  ASSERT_EQ(builder.run(testing::fixture_context("context-menu.html", kMenuTitle), testing::gtk()), 0);
  ASSERT_TRUE(seen.shown) << "no context menu";
  EXPECT_EQ(seen.items, row.items);
}

// What the engine offers and what is left of it: the links lose "Open Link
// in New Window" and "Download Linked File" (a link to a new window too:
// "Open Link" opens it in this one), images, frames, video and audio their
// new-window and download items. Editing, spelling (spelling_test.cpp),
// copying, media and navigation items stay.
INSTANTIATE_TEST_SUITE_P(
    Elements, ContextMenu,
    ::testing::Values(MenuRow{"link", {"open-link", "copy-link-to-clipboard"}},
                      MenuRow{"blank-link", {"open-link", "copy-link-to-clipboard"}},
                      MenuRow{"image", {"copy-image-to-clipboard", "copy-image-url-to-clipboard"}},
                      MenuRow{"image-link",
                              {"open-link", "copy-link-to-clipboard", "separator", "copy-image-to-clipboard",
                               "copy-image-url-to-clipboard"}},
                      MenuRow{"field",
                              {"cut",          "copy",      "paste",   "delete", "separator", "select-all",
                               "insert-emoji", "separator", "unicode", "[",      "custom",    "custom",
                               "custom",       "custom",    "custom",  "custom", "custom",    "custom",
                               "custom",       "custom",    "]"}},
                      MenuRow{"frame", {"go-back", "go-forward", "stop", "reload"}},
                      MenuRow{"text", {"go-back", "go-forward", "stop", "reload"}},
                      MenuRow{"video",
                              {"media-play", "media-mute", "toggle-media-controls", "toggle-media-loop",
                               "enter-video-fullscreen", "separator", "copy-video-link-to-clipboard"}},
                      MenuRow{"audio",
                              {"media-play", "media-mute", "toggle-media-controls", "toggle-media-loop",
                               "enter-video-fullscreen", "separator", "copy-audio-link-to-clipboard"}}),
    [](const ::testing::TestParamInfo<MenuRow>& info) {
      std::string name = info.param.element;
      std::erase(name, '-');
      return name;
    });

// The engine builds no menu today whose dead ends sit between separators,
// nor a submenu of them, but the filter must not leave a separator doubled
// or at an end when it does: menus of that shape are handed to the
// program's handler as the engine hands them, through the webview's signal.
WebKitContextMenuItem* stock_item(WebKitContextMenuAction action) {
  return webkit_context_menu_item_new_from_stock_action(action);
}

TEST(ContextMenuFilter, LeavesNoSeparatorDoubledOrAtAnEndNorAnEmptyMenu) {
  Builder builder;
  std::vector<std::vector<std::string>> shown;
  std::vector<gboolean> stopped;
  builder.setup([&](App& app) {
    WebKitWebView* view = testing::the_webview();
    const auto offer = [&](std::vector<WebKitContextMenuItem*> items) {
      GList* list = nullptr;
      for (auto* entry : items) list = g_list_append(list, entry);
      WebKitContextMenu* menu = webkit_context_menu_new_with_items(list);
      g_list_free(list);
      gboolean stop = FALSE;
      g_signal_emit_by_name(view, "context-menu", menu, nullptr, nullptr, &stop);
      stopped.push_back(stop);
      shown.push_back(item_names(menu));
      g_object_unref(menu);
    };
    const auto sep = [] { return webkit_context_menu_item_new_separator(); };
    using enum WebKitContextMenuAction;
    offer({sep(), stock_item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW), sep(), sep(),
           stock_item(WEBKIT_CONTEXT_MENU_ACTION_COPY), sep(),
           stock_item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK), sep(),
           stock_item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), sep(),
           stock_item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)});
    GList* dead_ends =
        g_list_append(nullptr, stock_item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW));
    WebKitContextMenu* submenu = webkit_context_menu_new_with_items(dead_ends);
    g_list_free(dead_ends);
    offer({stock_item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), sep(),
           webkit_context_menu_item_new_with_submenu("Frames", submenu)});
    offer({stock_item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK), sep(),
           stock_item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW)});
    app.quit();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(testing::fixture_context("index.html", kMenuTitle), testing::gtk()), 0);
  using Names = std::vector<std::string>;
  EXPECT_EQ(shown, (std::vector<Names>{{"copy", "separator", "paste"}, {"select-all"}, {}}));
  // A menu with nothing left is not shown at all.
  EXPECT_EQ(stopped, (std::vector<gboolean>{FALSE, FALSE, TRUE}));
}

}  // namespace
}  // namespace quarnel::app
