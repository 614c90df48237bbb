#pragma once
// Sizes and positions of windows, and where a new window goes. Logical pixels
// are what the configuration speaks; physical pixels are logical times the
// monitor's scale factor.

#include <cstdint>
#include <functional>
#include <optional>

#include "context/config.hpp"

namespace quarnel::window {

struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};
// The configuration's own position type: one type for a logical position.
using LogicalPosition = context::LogicalPosition;
struct PhysicalSize {
  std::int32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool contains(PhysicalPosition p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  PhysicalRect bounds;
  // The screen without panels and docks.
  PhysicalRect work_area;
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// How the geometry code finds monitors: the primary one, and the one that
// contains a logical point (nothing when no monitor does).
struct MonitorLookup {
  std::function<std::optional<Monitor>()> primary;
  std::function<std::optional<Monitor>(LogicalPosition)> at;
};

struct InitialGeometry {
  LogicalSize inner_size;
  // Nothing lets the window manager place the window.
  std::optional<LogicalPosition> position;
};

// The inner size after the configured minimum and maximum.
LogicalSize clamp_size(LogicalSize size, const context::WindowConfig& config);

// Size and position of a new window from its configuration: clamping,
// `preventOverflow` and `center` as the window shell applies them. The
// configured size is the content's; `menu_bar` logical pixels of menu bar sit
// above it, so the window that is centred or kept on screen is that much
// taller.
InitialGeometry initial_geometry(const context::WindowConfig& config, const MonitorLookup& monitors,
                                 double menu_bar = 0);

}  // namespace quarnel::window
