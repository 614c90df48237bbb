// The window at scale 2 in the real toolkit: GDK_SCALE=2 on a 3840x2160
// virtual X screen (the scale-2 pass of tools/run-tests.sh). What the window
// manager is told and what the page's events carry are physical pixels; the
// configuration and the page's CSS pixels are logical ones.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "harness.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;

constexpr const char* kHiDpiTitle = "Quarnel HiDPI";

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The first integer after `key` in `text`, or -1.
int number_after(const std::string& text, const std::string& key) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(key + R"(\s*(-?\d+))")) ? std::stoi(m[1]) : -1;
}

struct WindowSeen {
  int x = -1, y = -1, width = -1, height = -1;  // the client area, menu bar included
  int frame_left = 0, frame_top = 0;
  int area_x = -1, area_y = -1, area_width = -1, area_height = -1;
  std::string hints;
};

WindowSeen look_at(const std::string& wid) {
  WindowSeen s;
  const std::string info = output_of("xwininfo -id " + wid);
  s.x = number_after(info, "Absolute upper-left X:");
  s.y = number_after(info, "Absolute upper-left Y:");
  s.width = number_after(info, "Width:");
  s.height = number_after(info, "Height:");
  const std::string extents = output_of("xprop -id " + wid + " _NET_FRAME_EXTENTS");
  s.frame_left = std::max(0, number_after(extents, "="));
  s.frame_top = std::max(0, number_after(extents, R"(=\s*-?\d+,\s*-?\d+,)"));
  const std::string area = output_of("xprop -root _NET_WORKAREA");
  std::smatch m;
  if (std::regex_search(area, m, std::regex(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))"))) {
    s.area_x = std::stoi(m[1]);
    s.area_y = std::stoi(m[2]);
    s.area_width = std::stoi(m[3]);
    s.area_height = std::stoi(m[4]);
  }
  s.hints = output_of("xprop -id " + wid + " WM_NORMAL_HINTS");
  return s;
}

TEST(HiDpi, AtScaleTwoTheWindowIsSizedCentredBoundedAndReportedInPhysicalPixels) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the window is looked at with X tools, and the compositor places it";
  const char* scale = std::getenv("GDK_SCALE");
  if (!scale || std::string(scale) != "2" ||
      output_of("xdpyinfo").find("dimensions:    3840x2160") == std::string::npos)
    GTEST_SKIP() << "runs in the scale-2 pass of tools/run-tests.sh: GDK_SCALE=2 on a 3840x2160 screen";

  Builder builder;
  testing::Reports reports({"seen"});
  reports.install(builder);
  WindowSeen seen_by_x;
  reports.on_report([&](App& app, const std::string& name) {
    if (name != "listening") return;
    std::thread([&app, &seen_by_x] {
      const std::string wid = output_of(std::string("xdotool search --sync --onlyvisible --name '^") +
                                        kHiDpiTitle + "$' | head -1");
      ASSERT_FALSE(wid.empty());
      seen_by_x = look_at(wid.substr(0, wid.find('\n')));
      // A size of the window manager's, in the screen's pixels.
      EXPECT_EQ(std::system(
                    ("xdotool windowsize --sync " + wid.substr(0, wid.find('\n')) + " 2400 1700 && sleep 0.6")
                        .c_str()),
                0);
      (void)app.evaluate_script("main", "seenEvents()");
    }).detach();
  });
  context::Context ctx = testing::fixture_context("window-events.html", kHiDpiTitle, /*centred=*/true,
                                                  testing::event_capabilities());
  context::WindowConfig& w = ctx.config.app.windows[0];
  w.width = 1440;
  w.height = 900;
  w.minWidth = 1024;
  w.minHeight = 768;
  ASSERT_EQ(builder.run(std::move(ctx), testing::gtk()), 0);

  // This window has no menu bar (the test's builder makes no menu): the
  // client area is the page's alone.
  const WindowSeen& s = seen_by_x;
  EXPECT_EQ(s.width, 2880) << "1440 logical pixels at scale 2";
  EXPECT_EQ(s.height, 1800) << "900 logical pixels at scale 2";
  ASSERT_EQ(s.area_width, 3840);
  EXPECT_EQ(s.x - s.frame_left, s.area_x + (s.area_width - s.width) / 2) << "centred on the work area";
  EXPECT_EQ(s.y - s.frame_top, s.area_y + (s.area_height - s.height) / 2) << "centred on the work area";
  EXPECT_NE(s.hints.find("minimum size: 2048 by 1536"), std::string::npos)
      << "the minimum size is 1024x768 logical pixels: " << s.hints;

  // The page hears its new size in the screen's pixels, as the window manager
  // set it, not in the page's CSS pixels (1200x850).
  const json& events = reports["seen"];
  ASSERT_TRUE(events.contains("bridge://resize")) << events.dump();
  EXPECT_EQ(events["bridge://resize"].back(), json({{"width", 2400}, {"height", 1700}}));
}

}  // namespace
}  // namespace quarnel::app
