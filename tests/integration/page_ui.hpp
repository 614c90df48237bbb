#pragma once
// Helpers of the tests that look at what the engine shows on the page's
// behalf (context menus, dialogs, pickers, full screen): the test window's
// webview, and real input sent to the window through the X server.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace quarnel::testing {

// The first widget of `type` in `widget` and the widgets it holds.
inline GtkWidget* find_widget(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next)
    found = find_widget(GTK_WIDGET(child->data), type);
  g_list_free(children);
  return found;
}

inline WebKitWebView* find_webview(GtkWidget* widget) {
  GtkWidget* found = find_widget(widget, WEBKIT_TYPE_WEB_VIEW);
  return found ? WEBKIT_WEB_VIEW(found) : nullptr;
}

// The webview of the application's one window (call it from a setup step,
// once the window is there).
inline WebKitWebView* the_webview() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !view; w = w->next) view = find_webview(GTK_WIDGET(w->data));
  g_list_free(windows);
  return view;
}

// Runs xdotool commands against the window titled `title` (its id is $wid),
// activated first so the keys reach it (unless a dialog of its own has the
// keyboard), on a thread of its own: the main loop goes on meanwhile and
// draws what the input brings up. `then` runs on that thread afterwards.
inline void drive(const std::string& title, const std::string& commands, bool activate = true,
                  std::function<void()> then = {}) {
  std::thread([title, commands, activate, then] {
    const std::string command = "wid=$(xdotool search --sync --onlyvisible --name '^" + title +
                                "$' | head -1) && " +
                                (activate ? "xdotool windowactivate --sync $wid && " : "") + commands;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (then) then();
  }).detach();
}

}  // namespace quarnel::testing
