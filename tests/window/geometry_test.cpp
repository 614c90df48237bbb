/*
 * Checks how initial_geometry turns a window configuration, a monitor and a menu bar height into
 * an inner size and an optional position. Table rows feed one loop, which wraps the row's monitor
 * in a MonitorLookup and compares both results. Configurations and results are in logical pixels
 * but monitors in physical ones, so the rows at scale 2 exercise the conversion.
 */
#include "window/geometry.hpp"

#include <gtest/gtest.h>

namespace quarnel::window {
namespace {

// One row: the inputs, then the size and position they must give. An empty position leaves
// placement to the window manager.
struct Case {
  const char* name;
  context::WindowConfig config;
  Monitor monitor;
  LogicalSize size;
  std::optional<LogicalPosition> position;
  // The bar uses up work area but is not part of the inner size: kSmall with preventOverflow
  // leaves 745 - 30 = 715 for the content.
  double menu_bar = 0;  // logical pixels above the content
};

context::WindowConfig window(double w, double h, auto&& tweak) {
  context::WindowConfig c;
  c.width = w;
  c.height = h;
  tweak(c);
  return c;
}

// Whole area, then work area, both as x, y, width and height in physical pixels, then the scale.
const Monitor kFullHd{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
const Monitor kSmall{{0, 0, 1280, 800}, {0, 25, 1280, 745}, 1};
// A 2x display whose work area has an odd size and an offset.
const Monitor kRetina{{0, 0, 2880, 1800}, {0, 50, 2880, 1701}, 2};

TEST(Geometry, Table) {
  const Case cases[] = {
      {"defaults, WM places", context::WindowConfig{}, kFullHd, {800, 600}, std::nullopt},
      {"clamped up to minimum",
       window(500, 400,
              [](auto& c) {
                c.minWidth = 1024;
                c.minHeight = 768;
              }),
       kFullHd,
       {1024, 768},
       std::nullopt},
      {"clamped down to maximum",
       window(3000, 2000,
              [](auto& c) {
                c.maxWidth = 1600;
                c.maxHeight = 900;
              }),
       kFullHd,
       {1600, 900},
       std::nullopt},
      {"explicit position",
       window(800, 600,
              [](auto& c) {
                c.x = 10;
                c.y = 20;
              }),
       kFullHd,
       {800, 600},
       LogicalPosition{10, 20}},
      {"one coordinate is not a position",
       window(800, 600, [](auto& c) { c.x = 10; }),
       kFullHd,
       {800, 600},
       std::nullopt},
      {"centred at scale 1",
       window(1440, 900, [](auto& c) { c.center = true; }),
       kFullHd,
       {1440, 900},
       LogicalPosition{240, 90}},
      {"centred, odd remainder rounds toward zero",
       window(1439, 899, [](auto& c) { c.center = true; }),
       kFullHd,
       {1439, 899},
       LogicalPosition{240, 90}},
      {"bigger than the work area still made at full size",
       window(1440, 900,
              [](auto& c) {
                // The halved difference is cut toward zero before the offset is added: x = (1280 -
                // 1440) / 2 = -80 and y = 25 + (745 - 900) / 2 = 25 - 77 = -52.
                c.center = true;
                c.minWidth = 1024;
                c.minHeight = 768;
              }),
       kSmall,
       {1440, 900},
       LogicalPosition{-80, -52}},
      {"preventOverflow shrinks to the work area",
       window(1440, 900, [](auto& c) { c.preventOverflow = true; }),
       kSmall,
       {1280, 745},
       std::nullopt},
      {"preventOverflow with a margin",
       window(1440, 900,
              [](auto& c) {
                // The margin comes off once per axis, not once per side: 1280 - 40 = 1240 and 745
                // - 45 = 700.
                c.preventOverflow = context::PreventOverflowMargin{40, 45};
              }),
       kSmall,
       {1240, 700},
       std::nullopt},
      {"preventOverflow leaves a fitting window alone",
       window(800, 600, [](auto& c) { c.preventOverflow = true; }),
       kSmall,
       {800, 600},
       std::nullopt},
      {"preventOverflow false does nothing",
       window(1440, 900,
              [](auto& c) {
                c.preventOverflow = false;
                c.center = true;
              }),
       kSmall,
       {1440, 900},
       LogicalPosition{-80, -52}},
      // 2x: physical 2880x1800 window in a 2880x1701 area at y=50:
      // y = 50 + (1701 - 1800) / 2 = 50 - 49 = 1 physical, 0.5 logical.
      {"centred at scale 2",
       window(1440, 900, [](auto& c) { c.center = true; }),
       kRetina,
       {1440, 900},
       LogicalPosition{0, 0.5}},
      {"centred at scale 2, smaller window",
       window(1000, 700, [](auto& c) { c.center = true; }),
       kRetina,
       {1000, 700},
       LogicalPosition{220, 100}},
      {"preventOverflow at scale 2 with margin",
       window(1440, 900,
              [](auto& c) {
                // The margin is logical, so 10 is 20 physical pixels: (2880 - 20) / 2 = 1430 and
                // (1701 - 20) / 2 = 840.5. The half pixel is kept.
                c.preventOverflow = context::PreventOverflowMargin{10, 10};
              }),
       kRetina,
       {1430, 840.5},
       std::nullopt},
      // The menu bar makes the window taller than its content: the whole
      // window is centred, y = (1080 - 900 - 30) / 2 = 75.
      {"centred with a menu bar",
       window(1440, 900, [](auto& c) { c.center = true; }),
       kFullHd,
       {1440, 900},
       LogicalPosition{240, 75},
       30},
      // 2x: the 30-pixel bar is 60 physical;
      // y = 50 + (1701 - 1800 - 60) / 2 = 50 - 79 = -29 physical.
      {"centred with a menu bar at scale 2",
       window(1440, 900, [](auto& c) { c.center = true; }),
       kRetina,
       {1440, 900},
       LogicalPosition{0, -14.5},
       30},
      {"preventOverflow leaves room for the menu bar",
       window(1440, 900, [](auto& c) { c.preventOverflow = true; }),
       kSmall,
       {1280, 715},
       std::nullopt,
       30},
  };
  for (const auto& c : cases) {
    // Both ways of finding a monitor give the row's own. The lambdas hold c by reference, so the
    // lookup must not outlive this pass of the loop.
    const MonitorLookup lookup{[&] { return std::optional(c.monitor); },
                               [&](LogicalPosition) { return std::optional(c.monitor); }};
    const auto g = initial_geometry(c.config, lookup, c.menu_bar);
    EXPECT_EQ(g.inner_size, c.size) << c.name;
    EXPECT_EQ(g.position, c.position) << c.name;
  }
}

TEST(Geometry, NoMonitorLeavesPlacementToTheWindowManager) {
  context::WindowConfig c;
  c.center = true;
  // The configuration has no x and y, so the lookup by position is not needed and can be null.
  const auto g = initial_geometry(c, MonitorLookup{[] { return std::optional<Monitor>(); }, nullptr});
  EXPECT_FALSE(g.position);
}

}  // namespace
}  // namespace quarnel::window
