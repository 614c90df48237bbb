// The page's process confined by the engine's sandbox: it runs in mount and
// process namespaces of its own, so a remote page's exploit reaches neither
// the user's files nor other processes; the bridge still answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "groups/shell/shell_group.hpp"
#include "harness.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;

std::string namespace_of(pid_t pid, const std::string& kind) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

void expect_confined_and_answering() {
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  testing::Reports reports({"confined"});
  reports.install(builder);
  std::vector<pid_t> processes;
  reports.on_report([&](App&, const std::string&) { processes = testing::web_processes(); });
  ASSERT_EQ(
      builder.run(testing::fixture_context("confined.html", "Quarnel Confinement Test"), testing::gtk()), 0);

  EXPECT_EQ(reports["confined"]["answer"], json({{"error", "Command greet not found"}}));
  ASSERT_FALSE(processes.empty()) << "no web process found";
  for (const pid_t pid : processes) {
    for (const std::string kind : {"mnt", "pid"}) {
      const std::string theirs = namespace_of(pid, kind);
      ASSERT_FALSE(theirs.empty()) << kind;
      EXPECT_NE(theirs, namespace_of(getpid(), kind))
          << "web process " << pid << " shares the " << kind << " namespace";
    }
  }
}

// A session bus named in the environment but gone (a session that ended, a
// stale address): the page's process still starts confined, with no bus.
// First in this file, since the check runs once per process.
TEST(Confinement, WithoutAReachableSessionBusThePagesProcessIsStillConfined) {
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarnel-no-bus", 1), 0);
  expect_confined_and_answering();
}

TEST(Confinement, ThePagesProcessRunsInNamespacesOfItsOwnAndTheBridgeAnswers) {
  expect_confined_and_answering();
}

}  // namespace
}  // namespace quarnel::app
