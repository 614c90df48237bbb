// A webview whose web process is killed gets its page back with the bridge;
// killed again soon after, it shows the program's own page, which has no
// bridge and whose Reload brings the front end back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "harness.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;

// The engine runs each page in a WebKitWebProcess of its own.
void kill_web_process() {
  const std::vector<pid_t> processes = testing::web_processes();
  EXPECT_FALSE(processes.empty()) << "no web process to kill";
  for (const pid_t pid : processes) kill(pid, SIGKILL);
}

TEST(PageLoss, AKilledWebProcessIsReplacedThenThePageOffersAReload) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the program's Reload is pressed with xdotool's keyboard through the X "
                    "server, and a Wayland compositor takes no input from other clients";
  Builder builder;
  testing::Reports reports({"never"});  // the test quits by itself
  reports.install(builder);
  int loads = 0;
  std::vector<json> seen;
  reports.on_report([&](App& app, const std::string& name) {
    if (name == "local") {
      seen.push_back(reports["local"]);
      // The program's page has the keyboard focus; Tab reaches its Reload.
      std::thread([] {
        const int rc = std::system(
            "wid=$(xdotool search --sync --onlyvisible --name '^Quarnel Page Loss$' | head -1) && "
            "xdotool windowactivate --sync $wid sleep 0.5 key Tab sleep 0.3 key Return");
        EXPECT_EQ(rc, 0);
      }).detach();
      return;
    }
    if (name != "loaded") return;
    seen.push_back(reports["loaded"]);
    ++loads;
    if (loads == 1) kill_web_process();
    if (loads == 2) {
      kill_web_process();
      std::thread([&app] {
        // Once the program's page is up, ask it what it has (the test's own
        // report scheme answers any page).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        (void)app.evaluate_script(
            "main",
            "fetch('report://localhost/local', {method: 'POST', body: JSON.stringify({url: location.href, "
            "ipc: typeof window.ipc, internals: typeof window.__BRIDGE_INTERNALS__, "
            "text: document.body.innerText})})");
      }).detach();
    }
    if (loads == 3) app.quit();
  });
  ASSERT_EQ(builder.run(testing::fixture_context("revived.html", "Quarnel Page Loss"), testing::gtk()), 0);

  const json bridge = {{"ipc", "object"},
                       {"answer", {{"error", "Command plugin:shell|open not allowed by ACL"}}}};
  ASSERT_EQ(seen.size(), 4u) << json(seen).dump();
  EXPECT_EQ(seen[0], bridge);
  EXPECT_EQ(seen[1], bridge) << "the page came back with the bridge after the first loss";
  EXPECT_EQ(seen[2]["url"], "quarnel-local://page/");
  EXPECT_EQ(seen[2]["ipc"], "undefined");
  EXPECT_EQ(seen[2]["internals"], "undefined");
  EXPECT_NE(seen[2]["text"].get<std::string>().find("Reload"), std::string::npos) << seen[2];
  EXPECT_EQ(seen[3], bridge) << "Reload brought the front end back with the bridge";
}

}  // namespace
}  // namespace quarnel::app
