/*
 * Exercises a ShellGroup directly, with no application or webview around it. Configuring it turns
 * the settings into the pattern that paths to open are checked against, or into no pattern at all.
 * The command list and the page script are compared as the group hands them out. The child table
 * is tested with real forked processes, so killing and reaping follow the POSIX rules. Each test
 * makes its own group, and no pattern or child carries over.
 */
#include "groups/shell/shell_group.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnel::groups {
namespace {

TEST(ShellGroup, SettingsDecodeToTheOpenValidator) {
  // `accepts` and `rejects` stay null where no validator is expected, and the loop then skips the
  // matching.
  struct Case {
    nlohmann::json settings;
    bool ok;
    bool validator;
    const char* accepts;
    const char* rejects;
  };
  const Case cases[] = {
      {nullptr, true, true, "https://example.com/x", "ftp://example.com/x"},
      {{{"open", nullptr}}, true, true, "mailto:someone@example.com", "file:///etc/passwd"},
      {{{"open", true}}, true, true, "tel:123456", "javascript:alert(1)"},
      {{{"open", false}}, true, false, nullptr, nullptr},
      // A configured pattern must match the whole path.
      {{{"open", "https://example\\.com/.*"}},
       true,
       true,
       "https://example.com/a",
       "https://example.com.evil/a"},
      {{{"open", "("}}, false, false, nullptr, nullptr},
      {{{"open", 3}}, false, false, nullptr, nullptr},
      {{{"other", true}}, false, false, nullptr, nullptr},
      {"text", false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh group for each case, so a validator left by an earlier one cannot hide a missing
    // one.
    ShellGroup shell;
    const auto result = shell.configure(c.settings);
    EXPECT_EQ(result.has_value(), c.ok) << c.settings.dump();
    // Success and a validator are separate results: `open` set to false is valid yet leaves none,
    // and refused settings leave none either.
    EXPECT_EQ(shell.open_validator() != nullptr, c.validator) << c.settings.dump();
    if (c.accepts) {
      // PartialMatch adds no anchors, so a whole-path rule has to be part of the validator's own
      // pattern.
      EXPECT_TRUE(re2::RE2::PartialMatch(c.accepts, *shell.open_validator())) << c.accepts;
    }
    if (c.rejects) {
      EXPECT_FALSE(re2::RE2::PartialMatch(c.rejects, *shell.open_validator())) << c.rejects;
    }
  }
}

TEST(ShellGroup, CommandsAndTheLinkInterceptorComeFirst) {
  ShellGroup shell;
  EXPECT_EQ(shell.name(), "shell");
  EXPECT_EQ(shell.commands(),
            (std::vector<std::string_view>{"execute", "kill", "open", "spawn", "stdin_write"}));
  const auto scripts = shell.init_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].main_frame_only);
  EXPECT_NE(scripts[0].source.find("plugin:shell|open"), std::string::npos);
}

TEST(ShellGroup, ExitHookEmptiesTheTableAndKillsEveryChild) {
  // Two real children around one process id that cannot be killed.
  const auto child = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child sleeps until a signal ends it. Should pause ever return, _exit leaves without
      // running the exit handlers or flushing the buffers copied from the test process.
      pause();
      _exit(0);
    }
    return pid;
  };
  const pid_t first = child();
  const pid_t second = child();
  ShellGroup shell;
  shell.children().add(static_cast<std::uint32_t>(first));
  shell.children().add(0x7ffffff0u);  // no such process
  shell.children().add(static_cast<std::uint32_t>(second));

  shell.children().kill_all();  // what the exit hook does
  EXPECT_EQ(shell.children().size(), 0u);
  for (const pid_t pid : {first, second}) {
    int status = 0;
    // Reaps the child and blocks until it has ended, so one that kill_all passed over after the
    // failed id would hang the test here.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WTERMSIG means something only when WIFSIGNALED is true, hence the order.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  shell.children().kill_all();  // an empty table is fine too
}

TEST(ShellGroup, ChildIdsThatAreNoProcessIdsAreRefused) {
  // As pid_t these would be 0, INT_MIN and -1: kill() would signal this
  // process group, a group, or every process there is.
  ShellGroup shell;
  for (const std::uint32_t id : {0u, 0x80000000u, 0xffffffffu}) EXPECT_FALSE(shell.children().add(id)) << id;
  EXPECT_EQ(shell.children().size(), 0u);
  // The largest value that is still positive as a 32-bit pid_t; one more is the refused
  // 0x80000000.
  EXPECT_TRUE(shell.children().add(0x7fffffffu));
  EXPECT_EQ(shell.children().size(), 1u);
}

}  // namespace
}  // namespace quarnel::groups
