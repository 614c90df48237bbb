// A front end that attacks the program with volume and garbage, in a real
// webview: 10,000 invocations at once, 50 MB payloads, raw scheme requests no
// transport would send, garbage script messages, a reload with invocations
// in flight, and a trip to another page and back. The program keeps
// answering, answers each invocation once, and gives the memory back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "groups/shell/shell_group.hpp"
#include "harness.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;
using testing::refusal;
using ::testing::StartsWith;

// This process's resident memory in MiB: the UI process under test.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024.0 / 1024.0);
}

TEST(Siege, TheProgramKeepsAnsweringEveryInvocationOnceAndGivesTheMemoryBack) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the siege goes through the bridge and the web process alone, which do not "
                    "change with the display; the X pass runs it, and the Wayland pass stays short";
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  testing::Reports reports({"back"});
  reports.install(builder);
  double baseline = 0, after_big = 0;
  reports.on_report([&](App& app, const std::string& name) {
    if (name == "ready") baseline = resident_mib();
    if (name == "big") {
      after_big = resident_mib();
      (void)app.evaluate_script("main", "continueSiege()");
    }
    if (name == "reloaded") {
      std::thread([&app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        (void)app.evaluate_script("main", "history.back()");
      }).detach();
    }
  });
  ASSERT_EQ(builder.run(testing::fixture_context("siege.html", "Quarnel Siege Test"), testing::gtk()), 0);
  const double at_end = resident_mib();
  std::printf("resident memory: %.0f MiB at start, %.0f MiB after the 50 MB payloads, %.0f MiB at the end\n",
              baseline, after_big, at_end);

  // The 50 MB bodies are gone again (generous: the engine's own caches grow
  // with every page load too).
  EXPECT_LT(at_end - baseline, 40) << "MiB kept after the siege";

  const json& rows = reports["rows"];
  std::printf(
      "10,000 concurrent: %d ms; 50 MB text: %d ms; 50 MB bytes: %d ms; raw rows: %d ms; "
      "garbage messages: %d ms\n",
      rows["concurrent"]["ms"].get<int>(), rows["bigText"]["ms"].get<int>(),
      rows["bigBytes"]["ms"].get<int>(), rows["rawMs"].get<int>(), rows["postedMs"].get<int>());
  EXPECT_EQ(rows["concurrent"]["value"],
            json({{"Command plugin:shell|open not allowed by ACL", 5000}, {"data not found", 5000}}));
  EXPECT_EQ(rows["bigText"]["value"], json({{"Command greet not found", 1}}));
  EXPECT_EQ(rows["bigBytes"]["value"], json({{"Command greet not found", 1}}));
  // Without the key a request fails its header checks and is answered; with
  // a key that is not the program's it is dropped unanswered, whatever else
  // is wrong with it.
  const std::string missing_key = "500 missing Bridge-Invoke-Key header";
  EXPECT_EQ(rows["raw"], json({{"noHeaders", missing_key},
                               {"percentGarbage", "no answer"},
                               {"emptyCommand", "no answer"},
                               {"queryAndFragment", "no answer"},
                               {"badCallback", "500 Bridge callback header value must be a numeric string"},
                               {"hugeCallback", "500 Bridge callback header value must be a numeric string"},
                               {"hugeHeader", "no answer"},
                               {"badContentType", "500 unknown content type"},
                               {"unknownContentType", "500 content type text/html is not implemented"},
                               {"invalidUtf8NoKey", missing_key},
                               {"invalidUtf8", "no answer"},
                               {"invalidJson", "no answer"}}));
  EXPECT_EQ(rows["rawThenAlive"], refusal("Command greet not found"));
  EXPECT_EQ(rows["postedThenAlive"], refusal("Command greet not found"));
  EXPECT_EQ(reports["reloaded"], json({{"Command plugin:shell|open not allowed by ACL", 100}}));
  EXPECT_EQ(reports["back"], refusal("Command greet not found"));
}

}  // namespace
}  // namespace quarnel::app
