// Monitors, in the core's physical pixels.

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

std::optional<window::Monitor> describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK speaks logical ("application") pixels; the core wants physical ones.
  const auto physical = [scale](const GdkRectangle& r) {
    return window::PhysicalRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  return window::Monitor{physical(geometry), physical(work), static_cast<double>(scale)};
}

}  // namespace

std::optional<window::Monitor> GtkPlatform::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR primaries (Xvfb among them) name none; the first
  // monitor is the primary one then.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return describe(monitor);
}

std::optional<window::Monitor> GtkPlatform::monitor_at(window::LogicalPosition point) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    if (point.x >= r.x && point.y >= r.y && point.x < r.x + r.width && point.y < r.y + r.height)
      return describe(monitor);
  }
  return std::nullopt;
}

}  // namespace quarnel::platform::gtk
