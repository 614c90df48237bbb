#include "window/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace quarnel::window {

LogicalSize clamp_size(LogicalSize size, const context::WindowConfig& c) {
  // The maximum is applied last so that a minimum above the maximum cannot
  // grow the window past what the configuration allows at most.
  if (c.minWidth) size.width = std::max(size.width, *c.minWidth);
  if (c.minHeight) size.height = std::max(size.height, *c.minHeight);
  if (c.maxWidth) size.width = std::min(size.width, *c.maxWidth);
  if (c.maxHeight) size.height = std::min(size.height, *c.maxHeight);
  return size;
}

InitialGeometry initial_geometry(const context::WindowConfig& c, const MonitorLookup& monitors,
                                 double menu_bar) {
  InitialGeometry out;
  out.inner_size = clamp_size({c.width, c.height}, c);
  const bool has_position = c.x && c.y;
  if (has_position) out.position = LogicalPosition{*c.x, *c.y};
  if (!c.center && !c.preventOverflow) return out;

  std::optional<Monitor> monitor;
  if (out.position && monitors.at) monitor = monitors.at(*out.position);
  if (!monitor && monitors.primary) monitor = monitors.primary();
  if (!monitor) return out;  // nowhere to measure against: the window manager decides

  const double scale = monitor->scale_factor;
  std::int32_t width = static_cast<std::int32_t>(std::lround(out.inner_size.width * scale));
  std::int32_t height = static_cast<std::int32_t>(std::lround(out.inner_size.height * scale));
  const std::int32_t bar = static_cast<std::int32_t>(std::lround(menu_bar * scale));
  const PhysicalRect& area = monitor->work_area;

  if (c.preventOverflow) {
    std::int32_t margin_w = 0, margin_h = 0;
    if (const auto* margin = std::get_if<context::PreventOverflowMargin>(&*c.preventOverflow)) {
      margin_w = static_cast<std::int32_t>(std::lround(margin->width * scale));
      margin_h = static_cast<std::int32_t>(std::lround(margin->height * scale));
    }
    const bool enabled =
        !std::holds_alternative<bool>(*c.preventOverflow) || std::get<bool>(*c.preventOverflow);
    if (enabled && (width + margin_w > area.width || height + bar + margin_h > area.height)) {
      width = std::min(width, area.width - margin_w);
      height = std::min(height, area.height - margin_h - bar);
      out.inner_size = {width / scale, height / scale};
    }
  }

  if (c.center) {
    // Integer division truncates toward zero, which is how halves round here
    // (also when the window is larger than the work area).
    const std::int32_t x = area.x + (area.width - width) / 2;
    const std::int32_t y = area.y + (area.height - height - bar) / 2;
    out.position = LogicalPosition{x / scale, y / scale};
  }
  return out;
}

}  // namespace quarnel::window
