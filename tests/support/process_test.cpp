// Restarting the process: a new copy of the program with the same arguments.

#include "support/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace quarnel {
namespace {

TEST(RestartDeathTest, ReExecutesTheProgramWithItsArguments) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The new copy runs this same statement (same program, same arguments) and
  // reports that it did through its exit status.
  EXPECT_EXIT(
      {
        if (std::getenv("QUARNEL_RESTARTED")) _exit(42);
        setenv("QUARNEL_RESTARTED", "1", 1);
        restart_process();
        _exit(1);  // only reached when the new copy could not be started
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace quarnel
