// A front end that cannot be loaded shows the program's notice instead of the
// engine's raw error text, in a real webview: a server that is down, a host
// that does not resolve; "Try again" (a real pointer click) brings the front
// end once the server is up. A failed sub-resource of a page shows nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "harness.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;

// Nothing listens here until the test starts a server.
constexpr int kPort = 47840;
const std::string kOfflineTitle = "Quarnel Offline Test";

// Asks the page shown for what it is, through the test's report scheme,
// which answers any page.
void ask_page(App& app) {
  (void)app.evaluate_script(
      "main",
      "(() => { const a = document.getElementById('action');"
      "const r = a ? a.getBoundingClientRect() : null;"
      "fetch('report://localhost/notice', {method: 'POST', body: JSON.stringify({url: location.href,"
      "text: document.body.innerText, internals: typeof window.__BRIDGE_INTERNALS__,"
      "button: r && {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)}})}); })()");
}

json notice_for(const std::string& front_end, std::function<void(App&, const json&)> then = nullptr) {
  Builder builder;
  testing::Reports reports({"never"});
  reports.install(builder);
  json notice;
  bool asked = false;
  builder.on_run_event([&](App& app, RunEvent& e) {
    if (asked || !std::holds_alternative<run_event::Ready>(e)) return;
    asked = true;
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      ask_page(app);
    }).detach();
  });
  reports.on_report([&](App& app, const std::string& name) {
    if (name == "notice") {
      notice = reports["notice"];
      if (then) {
        then(app, notice);
      } else {
        app.quit();
      }
    }
    if (name == "loaded") app.quit();
  });
  context::Context ctx = testing::fixture_context("", kOfflineTitle);
  ctx.config.build.frontendDist = *support::Url::parse(front_end);
  ctx.package_info.name = "Quarnel Pro";
  EXPECT_EQ(builder.run(std::move(ctx), testing::gtk()), 0);
  if (then) {
    EXPECT_TRUE(reports["loaded"]["answer"].is_object()) << "the front end came with the bridge";
  }
  return notice;
}

// Whether anything accepts connections on kPort.
bool port_open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// Waits (up to 10 s) until the port is open or closed, as asked. Checked from
// here rather than by a shell loop, which could outlive the test and hold its
// output open.
bool wait_for_port(bool open) {
  for (int i = 0; i < 200; ++i) {
    if (port_open() == open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The fixture pages served on kPort, where nothing listened so far; stopped
// by stop_serving().
void serve_fixtures() {
  const std::string serve = "python3 -m http.server " + std::to_string(kPort) +
                            " --bind 127.0.0.1 --directory " QUARNEL_FIXTURES_DIR
                            " >/dev/null 2>&1 & echo $! > /tmp/quarnel-offline-server.pid";
  EXPECT_EQ(std::system(serve.c_str()), 0);
  EXPECT_TRUE(wait_for_port(true)) << "the fixture server did not start";
}

// Stops the server and waits until its port is closed, so that the next test
// finds nothing listening.
void stop_serving() {
  (void)std::system(
      "kill $(cat /tmp/quarnel-offline-server.pid) 2>/dev/null; rm -f /tmp/quarnel-offline-server.pid");
  EXPECT_TRUE(wait_for_port(false)) << "the fixture server did not stop";
}

const std::string kFrontEnd = "http://127.0.0.1:" + std::to_string(kPort) + "/revived.html";

void expect_the_notice(const json& notice) {
  EXPECT_EQ(notice["url"], "quarnel-local://page/");
  EXPECT_EQ(notice["internals"], "undefined") << "the notice has no bridge";
  const std::string text = notice["text"];
  EXPECT_NE(text.find("Quarnel Pro can't reach 127.0.0.1. Check your internet connection."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Try again"), std::string::npos) << text;
}

TEST(FailedLoad, AServerThatIsDownShowsTheNoticeAndTryAgainLoadsTheFrontEnd) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: Try again is clicked with xdotool through the X server; the notice itself "
                    "is checked there by AHostThatDoesNotResolveShowsTheNotice";
  std::thread helper;
  const json notice = notice_for(kFrontEnd, [&helper](App&, const json& n) {
    if (helper.joinable()) return;
    helper = std::thread([n] {
      if (const char* shots = std::getenv("QUARNEL_SCREENSHOT_DIR"))
        (void)std::system(
            ("mkdir -p " + std::string(shots) + " && import -window root " + shots + "/failed-load.png")
                .c_str());
      serve_fixtures();
      if (!n["button"].is_object()) return;
      const std::string click =
          "wid=$(xdotool search --sync --onlyvisible --name '^" + kOfflineTitle +
          "$' | head -1) && xdotool windowactivate --sync $wid mousemove --window $wid " +
          std::to_string(n["button"]["x"].get<int>()) + " " + std::to_string(n["button"]["y"].get<int>()) +
          " sleep 0.3 click 1";
      EXPECT_EQ(std::system(click.c_str()), 0);
    });
  });
  // Waited for before the server stops: a readiness check still running
  // would outlive the test and hold its output open.
  if (helper.joinable()) helper.join();
  stop_serving();
  expect_the_notice(notice);
}

// The server, not the network, was down: the notice counts down to its own
// try, and the front end comes by itself once the server is back.
TEST(FailedLoad, TheNoticeTriesAgainByItselfOnceTheServerIsBack) {
  std::thread server;
  const json notice = notice_for(kFrontEnd, [&server](App&, const json&) {
    if (!server.joinable()) server = std::thread(serve_fixtures);
  });
  // See above: the server's start is waited for before it stops.
  if (server.joinable()) server.join();
  stop_serving();
  expect_the_notice(notice);
  EXPECT_NE(notice["text"].get<std::string>().find("Trying again in "), std::string::npos) << notice["text"];
}

TEST(FailedLoad, AHostThatDoesNotResolveShowsTheNotice) {
  const json notice = notice_for("http://quarnel-test.invalid/");
  EXPECT_EQ(notice["url"], "quarnel-local://page/");
  EXPECT_NE(notice["text"].get<std::string>().find("can't reach quarnel-test.invalid"), std::string::npos)
      << notice["text"];
}

TEST(FailedLoad, AFailedSubresourceShowsNothing) {
  Builder builder;
  testing::Reports reports({"loaded"});
  reports.install(builder);
  ASSERT_EQ(builder.run(testing::fixture_context("broken-subresource.html", kOfflineTitle), testing::gtk()),
            0);
  EXPECT_EQ(reports["loaded"]["url"], testing::fixture_url("broken-subresource.html"));
}

}  // namespace
}  // namespace quarnel::app
