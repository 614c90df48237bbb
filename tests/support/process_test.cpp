// Restarting the process: a new copy of the program with the same arguments.

#include "support/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quarnel {
namespace {

TEST(RestartDeathTest, StartsANewCopyWithItsArgumentsAndEndsWithItsOwnStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The new copy runs this same test (same program, same arguments, same
  // environment) and leaves a file to say so; this process goes on and ends
  // with its own status. The death test's child runs the test from its top
  // as well, so the marker's place is made once and handed down.
  if (std::getenv("QUARNEL_RESTARTED")) {
    std::ofstream(std::getenv("QUARNEL_RESTART_MARKER")) << "new copy";
    _exit(0);
  }
  char dir[] = "/tmp/quarnel-restart-XXXXXX";
  if (!std::getenv("QUARNEL_RESTART_MARKER")) {
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("QUARNEL_RESTART_MARKER", (std::string(dir) + "/started").c_str(), 1);
  }
  const std::string marker = std::getenv("QUARNEL_RESTART_MARKER");
  EXPECT_EXIT(
      {
        setenv("QUARNEL_RESTARTED", "1", 1);
        if (!restart_process()) _exit(1);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  unsetenv("QUARNEL_RESTART_MARKER");
  std::string seen;
  for (int i = 0; i < 100 && seen.empty(); ++i) {  // the copy runs on its own
    std::ifstream(marker) >> seen;
    if (seen.empty()) usleep(50'000);
  }
  EXPECT_EQ(seen, "new");
  std::remove(marker.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace quarnel
