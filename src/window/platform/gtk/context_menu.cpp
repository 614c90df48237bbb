// The page's context menu, as the engine builds it, less what leads nowhere
// here: the program opens no second window, takes no download and has no
// inspector, so "Open Link in New Window", "Download Linked File" and their
// kin for images, frames, video and audio would do nothing when chosen.
// Editing, copying, spelling, media and navigation items stay as the engine
// offers them.

#include <vector>

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

bool leads_nowhere(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

// Drops the dead ends from a menu and its submenus (a submenu left empty
// goes too), then the separators that now stand at an end or next to
// another. Returns whether anything is left.
bool prune(WebKitContextMenu* menu) {
  // A copy of the list: removing an item changes the menu's own.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(entry->data));
  std::vector<WebKitContextMenuItem*> kept;
  for (WebKitContextMenuItem* item : items) {
    WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
    if (leads_nowhere(webkit_context_menu_item_get_stock_action(item)) || (submenu && !prune(submenu)))
      webkit_context_menu_remove(menu, item);
    else
      kept.push_back(item);
  }
  bool after_item = false;                   // whether a kept item comes before this point
  WebKitContextMenuItem* pending = nullptr;  // a separator kept only if an item follows
  for (WebKitContextMenuItem* item : kept) {
    if (!webkit_context_menu_item_is_separator(item)) {
      after_item = true;
      pending = nullptr;
    } else if (!after_item || pending) {
      webkit_context_menu_remove(menu, item);
    } else {
      pending = item;
    }
  }
  if (pending) webkit_context_menu_remove(menu, pending);
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         WebviewState*) {
  // Nothing left (an element whose every item led nowhere): no menu at all
  // rather than an empty one.
  return !prune(menu);
}

}  // namespace

void filter_context_menu(WebviewState& state) {
  state.signals.push_back(connect(state.view, "context-menu", on_context_menu, &state));
}

}  // namespace quarnel::platform::gtk
