#pragma once
// Shared pieces of the integration tests: where the fixture pages are, an
// application context for a fixture page, the real window shell, and the
// `report` scheme through which pages tell the test what they saw.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "context/capability_file.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::context {
// tests/integration/fixtures/event-capabilities.json, compiled in at build time.
extern const std::string_view kEventTestCapabilities;
}  // namespace quarnel::context

namespace quarnel::testing {

// A page of the fixture server (tools/fixture_server.py).
inline std::string fixture_url(const std::string& path) {
  const char* base = std::getenv("QUARNEL_FIXTURE_URL");
  return std::string(base ? base : "http://127.0.0.1:47831/") + path;
}

// The same page on the fixture server's second port: another origin.
inline std::string fixture_other_url(const std::string& path) {
  const char* base = std::getenv("QUARNEL_FIXTURE_OTHER_URL");
  return std::string(base ? base : "http://127.0.0.1:47832/") + path;
}

// The pages over https (tools/fixture_server.py with a TLS port), and the
// certificate the server made for this run, which only the tests trust.
inline std::string fixture_https_url(const std::string& path) {
  const char* base = std::getenv("QUARNEL_FIXTURE_HTTPS_URL");
  return std::string(base ? base : "https://127.0.0.1:47833/") + path;
}
inline std::string fixture_certificate() {
  const char* path = std::getenv("QUARNEL_FIXTURE_CERT");
  std::ifstream in(path ? path : "");
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) ADD_FAILURE() << "no fixture certificate: set QUARNEL_FIXTURE_CERT";
  return pem;
}

// A context whose front end is a fixture page, with one 800x600 main window
// titled `title` (tests find it through the window manager by that title) at
// the top-left corner, or centred.
inline context::Context fixture_context(const std::string& page, const std::string& title,
                                        bool centred = false,
                                        std::shared_ptr<const context::CapabilitySet> caps = nullptr,
                                        bool tls = false) {
  context::Context ctx;
  ctx.config.build.frontendDist = *support::Url::parse(tls ? fixture_https_url(page) : fixture_url(page));
  context::WindowConfig w;
  w.title = title;
  w.width = 800;
  w.height = 600;
  if (centred) {
    w.center = true;
  } else {
    w.x = 0;
    w.y = 0;
  }
  ctx.config.app.windows.push_back(w);
  ctx.capabilities =
      caps ? caps : std::make_shared<const context::CapabilitySet>(context::shipped_capabilities());
  return ctx;
}

// What the page sees when a command is refused: the error text alone.
inline nlohmann::json refusal(const std::string& message) { return nlohmann::json{{"error", message}}; }

// The capability set of tests/integration/fixtures/event-capabilities.json,
// compiled in the way QUARNEL_CAPABILITIES compiles the program's: the four
// event commands for the main window's local pages.
inline std::shared_ptr<const context::CapabilitySet> event_capabilities() {
  auto set = context::read_capability_file(context::kEventTestCapabilities);
  if (!set) ADD_FAILURE() << set.error();
  set->catalogue = context::permission_catalogue();
  return std::make_shared<const context::CapabilitySet>(std::move(*set));
}

// Whether the tests run against a Wayland compositor (tools/with-wayland.sh
// sets GDK_BACKEND=wayland). There a client cannot place its windows, and the
// X tools the tests drive windows with (xdotool, wmctrl, xprop) reach nothing:
// a test that needs them skips itself with
//   if (testing::on_wayland()) GTEST_SKIP() << "why";
inline bool on_wayland() {
  const char* backend = std::getenv("GDK_BACKEND");
  return backend && std::string_view(backend).starts_with("wayland");
}

// The engine's web processes started for this process. Confined by the
// engine's sandbox, they are not its children but those of the sandbox's
// helper, so every descendant is looked at.
inline std::vector<pid_t> web_processes() {
  std::map<pid_t, std::pair<pid_t, std::string>> table;  // pid -> parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t parent = std::atoi(line.c_str() + close + 4);
    table[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, row] : table) {
    if (!row.second.starts_with("WebKitWebProces")) continue;
    for (pid_t up = row.first; up > 1; up = table.contains(up) ? table[up].first : 0) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

inline std::unique_ptr<platform::Platform> gtk() {
  auto platform = platform::create_platform();
  if (!platform) ADD_FAILURE() << platform.error().message();
  return platform ? std::move(*platform) : nullptr;
}

// Runs the application until the page posts the script message "end", and
// returns every message it posted, that one included, as "<text> <the URL
// the native side attributed it to>", in the order they arrived.
inline std::vector<std::string> messages_until_end(app::Builder& builder, context::Context ctx) {
  std::vector<std::string> seen;
  app::App* app = nullptr;
  builder.setup([&](app::App& a) {
    app = &a;
    return std::expected<void, app::Error>{};
  });
  builder.on_ipc_message([&](platform::WebviewId, std::string text, std::string url) {
    seen.push_back(text + " " + url);
    if (text == "end") app->quit();
  });
  EXPECT_EQ(builder.run(std::move(ctx), gtk()), 0);
  return seen;
}

// Collects what pages report to `report://localhost/<name>` (a JSON body);
// once every name in `until` has arrived, the application quits.
class Reports {
 public:
  explicit Reports(std::vector<std::string> until) : until_(std::move(until)) {}

  void install(app::Builder& builder) {
    builder.setup([this](app::App& a) {
      app_ = &a;
      return std::expected<void, app::Error>{};
    });
    builder.register_uri_scheme(
        "report", [this](platform::WebviewId, bridge::SchemeRequest req, platform::SchemeResponder respond) {
          const std::string name = req.uri.substr(req.uri.rfind('/') + 1);
          const auto body = req.read_body();
          received_[name] = nlohmann::json::parse(std::string(body.begin(), body.end()));
          respond({false, 200, {{"Access-Control-Allow-Origin", "*"}}, {}});
          if (on_report_) on_report_(*app_, name);
          if (std::ranges::all_of(until_, [&](const auto& n) { return received_.contains(n); })) app_->quit();
        });
  }
  void on_report(std::function<void(app::App&, const std::string&)> f) { on_report_ = std::move(f); }
  const nlohmann::json& operator[](const std::string& name) const { return received_.at(name); }

 private:
  std::vector<std::string> until_;
  app::App* app_ = nullptr;
  std::map<std::string, nlohmann::json> received_;
  std::function<void(app::App&, const std::string&)> on_report_;
};

}  // namespace quarnel::testing
