// Native windows: creation from the core's options, and the window signals
// turned into the core's window events. A window holds a vertical box: its
// menu bar (menu_bar.cpp), then its webview.

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

GObjectPtr<GdkPixbuf> icon_pixbuf(const context::Image& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return {};
  // The pixels are constant data that outlives every window, so no copy.
  const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

void apply_functions(GtkWidget* widget, const NativeWindowOptions& o) {
  // Window-manager functions the user may use. GDK_FUNC_ALL with other bits
  // means "all but these".
  int removed = 0;
  if (!o.maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!o.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!o.closable) removed |= GDK_FUNC_CLOSE;
  if (!o.resizable) removed |= GDK_FUNC_RESIZE;
  if (removed == 0) return;
  gtk_widget_realize(widget);
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
}

// The configured sizes are the content's; the window is `bar` pixels taller
// for its menu bar.
void apply_size(GtkWindow* win, const NativeWindowOptions& o, int bar) {
  const int width = static_cast<int>(o.inner_size.width);
  const int height = static_cast<int>(o.inner_size.height) + bar;
  gtk_window_set_default_size(win, width, height);
  if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(win), width, height);
  gtk_window_set_resizable(win, o.resizable);

  GdkGeometry hints{};
  int hint_mask = 0;
  if (o.min_size) {
    hints.min_width = static_cast<int>(o.min_size->width);
    hints.min_height = static_cast<int>(o.min_size->height) + bar;
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (o.max_size) {
    hints.max_width = o.max_size->width > 0 ? static_cast<int>(o.max_size->width) : G_MAXINT;
    hints.max_height = o.max_size->height > 0 ? static_cast<int>(o.max_size->height) + bar : G_MAXINT;
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  if (o.position) gtk_window_move(win, static_cast<int>(o.position->x), static_cast<int>(o.position->y));
}

// ---- Window signals: the core decides, the toolkit only reports ----

gboolean on_delete(GtkWidget*, GdkEvent*, WindowState* w) {
  // The core destroys the window itself when nobody holds the close off.
  w->platform->emit(w->id, CloseRequested{});
  return TRUE;
}

void on_destroy(GtkWidget*, WindowState* w) {
  GtkPlatform* self = w->platform;
  const WindowId id = w->id;
  self->forget_window(id);  // frees `w`
  self->emit(id, Destroyed{});
}

// Sizes are reported from the webview's allocation (webview.cpp): the page's
// size, without the menu bar.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, WindowState* w) {
  const int scale = gtk_widget_get_scale_factor(widget);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const window::PhysicalPosition position{x * scale, y * scale};
  if (position == w->last_position) return FALSE;
  w->last_position = position;
  w->platform->emit(w->id, Moved{position});
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, WindowState* w) {
  w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  // Full screen is the page's alone, as browsers have it; the menu's keys
  // still work (they are matched without the bar).
  if (w->menu_bar) gtk_widget_set_visible(w->menu_bar, !w->fullscreen);
  return FALSE;
}

// The page sees every key first. The webview takes each press and answers
// later: a press the page did not consume comes back to the window, and only
// then is it matched against the menu's key equivalents. Letting the
// window's default handling run after the webview would hand the press to
// the page a second time, so a press for the webview ends here.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, WindowState* w) {
  GtkWindow* win = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(win);
  bool handled = false;
  if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
    if (!gtk_window_propagate_key_event(win, event))
      w->platform->guard([&] { w->platform->activate_menu_key(*w, *event); });
    return TRUE;
  }
  w->platform->guard([&] { handled = w->platform->activate_menu_key(*w, *event); });
  return handled;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, WindowState* w) {
  w->platform->emit(w->id, Focused{true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, WindowState* w) {
  w->platform->emit(w->id, Focused{false});
  return FALSE;
}

void on_scale_factor(GtkWidget* widget, GParamSpec*, WindowState* w) {
  const int scale = gtk_widget_get_scale_factor(widget);
  GtkWidget* page = w->webview ? GTK_WIDGET(w->webview->view) : widget;
  const int width = gtk_widget_get_allocated_width(page);
  const int height = gtk_widget_get_allocated_height(page);
  w->platform->emit(w->id, ScaleFactorChanged{double(scale), {width * scale, height * scale}});
}

}  // namespace

std::expected<WindowId, Error> GtkPlatform::create_window(const NativeWindowOptions& o) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return std::unexpected(window::make_error(window::ErrorKind::CreateWindow));
  GtkWindow* win = GTK_WINDOW(widget);

  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_deletable(win, o.closable);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_keep_below(win, o.always_on_bottom);
  if (o.visible_on_all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_accept_focus(win, o.focusable);
  gtk_window_set_focus_on_map(win, o.focus && o.focusable);
  if (o.window_classname) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, o.window_classname->c_str(), o.window_classname->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (o.parent) {
    if (auto* parent = window_state(*o.parent)) gtk_window_set_transient_for(win, GTK_WINDOW(parent->widget));
  }
  if (o.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
  }
  if (o.theme) fix_style(*o.theme == context::Theme::Dark);
  if (o.icon) {
    if (const auto pixbuf = icon_pixbuf(*o.icon)) gtk_window_set_icon(win, pixbuf.get());
  }

  auto state = std::make_unique<WindowState>();
  state->platform = this;
  state->id = next_window_++;
  state->widget = widget;
  state->visible = o.visible;
  state->focus = o.focus && o.focusable;
  // Connected before the menu bar exists, so the page's keys come before
  // the bar's own key handling (see on_key_press).
  connect_window_signals(*state);
  state->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), state->content);
  gtk_widget_show(state->content);
  add_menu_bar(*state);
  int bar = 0;
  if (state->menu_bar) gtk_widget_get_preferred_height(state->menu_bar, nullptr, &bar);
  apply_size(win, o, bar);
  apply_functions(widget, o);
  if (o.maximized) gtk_window_maximize(win);
  if (o.fullscreen) gtk_window_fullscreen(win);
  gtk_widget_queue_draw(widget);
  const WindowId id = state->id;
  windows_.emplace(id, std::move(state));
  return id;
}

void GtkPlatform::connect_window_signals(WindowState& state) {
  GtkWidget* widget = state.widget;
  auto& s = state.signals;
  s.push_back(connect(widget, "delete-event", on_delete, &state));
  s.push_back(connect(widget, "destroy", on_destroy, &state));
  s.push_back(connect(widget, "configure-event", on_configure, &state));
  s.push_back(connect(widget, "window-state-event", on_window_state, &state));
  s.push_back(connect(widget, "key-press-event", on_key_press, &state));
  s.push_back(connect(widget, "focus-in-event", on_focus_in, &state));
  s.push_back(connect(widget, "focus-out-event", on_focus_out, &state));
  s.push_back(connect(widget, "notify::scale-factor", on_scale_factor, &state));
}

WindowState* GtkPlatform::window_state(WindowId id) {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkPlatform::forget_window(WindowId id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (it->second->webview) webviews_.erase(it->second->webview->id);
  windows_.erase(it);
}

void GtkPlatform::close_window(WindowId id) {
  // Same path as the close button: delete-event, then the core's decision.
  if (auto* w = window_state(id)) gtk_window_close(GTK_WINDOW(w->widget));
}

void GtkPlatform::destroy_window(WindowId id) {
  if (auto* w = window_state(id)) gtk_widget_destroy(w->widget);
}

}  // namespace quarnel::platform::gtk

namespace quarnel::platform::gtk {

bool GtkPlatform::has_visible_windows() {
  for (const auto& [id, w] : windows_) {
    GdkWindow* surface = gtk_widget_get_window(w->widget);
    if (gtk_widget_get_visible(w->widget) && surface &&
        !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED))
      return true;
  }
  return false;
}

void GtkPlatform::present_window(WindowId id) {
  if (auto* w = window_state(id)) {
    gtk_window_deiconify(GTK_WINDOW(w->widget));
    gtk_window_present(GTK_WINDOW(w->widget));
  }
}

}  // namespace quarnel::platform::gtk
