// The payloads of the window events that carry sizes and places, as the page
// receives them: physical pixels as the toolkit reported them, never divided
// by the scale factor, and the factor itself with a scale change. The real
// toolkit's side at scale 2 is tests/integration/hidpi_test.cpp.

#include "window/window_events.hpp"

#include <gtest/gtest.h>

namespace quarnel::window {
namespace {

using nlohmann::json;

TEST(WindowEvents, SizesAndPlacesReachThePageInPhysicalPixelsWithTheFactor) {
  const struct {
    platform::WindowEvent event;
    PageEvent page;
  } cases[] = {
      {platform::Resized{{2880, 1800}}, {"bridge://resize", {{"width", 2880}, {"height", 1800}}}},
      {platform::Moved{{-1920, 480}}, {"bridge://move", {{"x", -1920}, {"y", 480}}}},
      {platform::ScaleFactorChanged{2, {2880, 1800}},
       {"bridge://scale-change", {{"scaleFactor", 2.0}, {"size", {{"width", 2880}, {"height", 1800}}}}}},
      {platform::ScaleFactorChanged{1.5, {2161, 1351}},
       {"bridge://scale-change", {{"scaleFactor", 1.5}, {"size", {{"width", 2161}, {"height", 1351}}}}}},
  };
  for (const auto& c : cases) {
    const PageEvent page = to_page_event(c.event);
    EXPECT_EQ(page.name, c.page.name);
    EXPECT_EQ(page.payload.dump(), c.page.payload.dump()) << c.page.name;
  }
}

}  // namespace
}  // namespace quarnel::window
