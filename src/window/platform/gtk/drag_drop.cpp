// File drags onto a webview, taken before the page sees them and reported to
// the core as drag enter / over / drop / leave with the files' paths and the
// position from the webview's top-left corner. Every other drag (the page's
// own draggable elements, selected text, links, images, text from another
// program) belongs to the page and reaches it as in a browser.

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

constexpr const char* kUriList = "text/uri-list";

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  const GStrvPtr uris(gtk_selection_data_get_uris(data));
  for (gchar** uri = uris.get(); uri && *uri; ++uri) {
    if (const GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  return paths;
}

bool offers(GdkDragContext* ctx, const char* type) {
  const GdkAtom wanted = gdk_atom_intern_static_string(type);
  for (GList* target = gdk_drag_context_list_targets(ctx); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == wanted) return true;
  return false;
}

// Whether a drag is the page's. Decided when a drag first reaches the
// webview: one that starts in the webview itself, or that carries no list of
// URIs, is the page's at once; one with URIs is the page's when they turn
// out to name no file (see on_drag_data_received).
bool page_drag(GtkWidget* widget, GdkDragContext* ctx, WebviewState* w) {
  if (w->drag.get() != ctx) {
    w->drag = GObjectPtr<GdkDragContext>::ref(ctx);
    w->drag_is_page = gtk_drag_get_source_widget(ctx) == widget || !offers(ctx, kUriList);
    w->drag_inside = false;
    w->drag_dropping = false;
    w->drag_want_enter = false;
  }
  return w->drag_is_page;
}

// The handlers below run before the webview's own: returning FALSE (or not
// stopping the signal) hands the page's drags to it.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, WebviewState* w) {
  if (page_drag(widget, ctx, w)) return FALSE;
  w->drag_position = {double(x), double(y)};
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  if (!w->drag_inside) {
    // The paths come with the data; the enter is reported when it arrives.
    w->drag_inside = true;
    w->drag_dropping = false;
    w->drag_want_enter = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
  } else if (!w->drag_want_enter) {
    w->platform->emit(w->window, DragOver{w->drag_position});
  }
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, WebviewState* w) {
  if (page_drag(widget, ctx, w)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (w->drag_want_enter) {
    // Gone before its paths arrived: the enter was never reported, so
    // neither is a leave.
    w->drag_inside = false;
    w->drag_want_enter = false;
    return;
  }
  // A drop is preceded by a leave; decide once the loop has seen whether a
  // drop follows.
  GtkPlatform* self = w->platform;
  (void)self->loop().post([self, id = w->id] {
    WebviewState* state = self->webview_state(id);
    if (state && state->drag_inside && !state->drag_dropping) {
      state->drag_inside = false;
      self->emit(state->window, DragLeave{});
    }
  });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, WebviewState* w) {
  if (page_drag(widget, ctx, w)) return FALSE;
  w->drag_dropping = true;
  w->drag_position = {double(x), double(y)};
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, int, int, GtkSelectionData* selection,
                           guint, guint time, WebviewState* w) {
  // The page's own drags fetch their data themselves.
  if (page_drag(widget, ctx, w)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = dropped_paths(selection);
  if (paths.empty()) {
    // URIs, but no file among them (a link dragged from another program):
    // the page's, from the next motion on.
    w->drag_is_page = true;
    w->drag_want_enter = false;
    w->drag_inside = false;
    if (w->drag_dropping) gtk_drag_finish(ctx, FALSE, FALSE, time);
    w->drag_dropping = false;
    return;
  }
  if (w->drag_dropping) {
    w->drag_inside = false;
    w->drag_dropping = false;
    w->drag_want_enter = false;
    // `w` may be gone once the core has heard of the drop.
    w->platform->emit(w->window, DragDrop{std::move(paths), w->drag_position});
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  } else if (w->drag_want_enter) {
    w->drag_want_enter = false;
    w->platform->emit(w->window, DragEnter{std::move(paths), w->drag_position});
  }
}

}  // namespace

void connect_drag_drop(WebviewState& state) {
  // These handlers run before the webview's own and stop the signal for file
  // drags, so the page never sees those.
  GtkWidget* view = GTK_WIDGET(state.view);
  auto& s = state.signals;
  s.push_back(connect(view, "drag-motion", on_drag_motion, &state));
  s.push_back(connect(view, "drag-leave", on_drag_leave, &state));
  s.push_back(connect(view, "drag-drop", on_drag_drop, &state));
  s.push_back(connect(view, "drag-data-received", on_drag_data_received, &state));
}

}  // namespace quarnel::platform::gtk
