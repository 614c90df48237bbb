// Native emits into a real webview: time per emit to one webview holding 1,
// 100 and 1000 listeners, the same for a 1 MB payload, and the web process's
// memory (PSS) before and after many emits. Not a test: it asserts nothing and
// prints one table. Run it on a display (tools/with-display.sh).
//
//   bench_event_emit [EMITS]      (default 10000; the 1 MB rows use EMITS / 100)

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "proc_memory.hpp"
#include "window/platform/platform.hpp"

namespace {

using namespace quarnel;
using Clock = std::chrono::steady_clock;

// The page: the bridge scripts and one callback (id 7) that counts what it gets.
constexpr std::string_view kPage =
    "<!doctype html><title>bench</title><script>"
    "window.__benchCount = 0;"
    "window.__BRIDGE_INTERNALS__.callbacks.set(7, () => { window.__benchCount += 1; });"
    "</script>";

// PSS in KiB of this process's web process.
long web_process_pss_kib() { return quarnel::bench::descendants_pss_kib("WebKitWebProces"); }

struct Row {
  std::string what;
  int emits;
  double us_per_emit;
  long delivered;
  long pss_before, pss_after;
};

class Bench final : public app::CommandGroup {
 public:
  Bench(int emits, std::shared_ptr<std::vector<Row>> rows) : emits_(emits), rows_(std::move(rows)) {}
  std::string_view name() const override { return "bench"; }
  void on_page_load(app::GroupHost& app, const std::string&, platform::PageLoad state,
                    const std::string&) override {
    if (state == platform::PageLoad::Finished && !started_) {
      started_ = true;
      app_ = &app;
      next();
    }
  }
  // Called by the page's "done" request with the page's delivery count.
  void done(long delivered) {
    auto& row = rows_->back();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started_at_).count();
    row.us_per_emit = us / row.emits;
    row.delivered = delivered;
    row.pss_after = web_process_pss_kib();
    next();
  }

 private:
  void next() {
    struct Case {
      const char* what;
      int listeners;
      std::size_t payload;
      int emits;
    };
    const Case cases[] = {
        {"1 listener, small payload", 1, 16, emits_},
        {"100 listeners, small payload", 100, 16, emits_},
        {"1000 listeners, small payload", 1000, 16, emits_ / 10},
        {"1 listener, 1 MB payload", 1, 1 << 20, std::max(1, emits_ / 100)},
    };
    if (step_ == std::size(cases)) {
      app_->quit();
      return;
    }
    const Case& c = cases[step_++];
    const std::string event = "bench-" + std::to_string(step_);
    for (int i = 0; i < c.listeners; ++i)
      (void)app_->events().listen("main", event, bridge::EventTarget::any(), 7);
    // The payload is one JSON string of the wanted size.
    const nlohmann::json payload = std::string(c.payload, 'x');
    (void)app_->evaluate_script("main", "window.__benchCount = 0");
    rows_->push_back({c.what, c.emits, 0, 0, web_process_pss_kib(), 0});
    started_at_ = Clock::now();
    for (int i = 0; i < c.emits; ++i) (void)app_->events().emit(event, payload);
    // Runs after every emit script: scripts reach the page in order.
    (void)app_->evaluate_script("main", "fetch('bench://localhost/done?' + window.__benchCount)");
  }

  int emits_;
  bool started_ = false;
  std::size_t step_ = 0;
  app::GroupHost* app_ = nullptr;
  Clock::time_point started_at_;
  std::shared_ptr<std::vector<Row>> rows_;  // outlives the application
};

}  // namespace

int main(int argc, char** argv) {
  const int emits = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
  platform::connect_logging();
  auto rows = std::make_shared<std::vector<Row>>();
  auto bench = std::make_unique<Bench>(emits, rows);
  Bench* b = bench.get();

  context::Context ctx;
  ctx.config.build.frontendDist = *support::Url::parse("bench://localhost/");
  context::WindowConfig w;
  w.title = "Quarnel Event Bench";
  ctx.config.app.windows.push_back(w);
  ctx.capabilities = std::make_shared<const context::CapabilitySet>(context::shipped_capabilities());

  app::Builder builder;
  builder.group(std::move(bench));
  builder.register_uri_scheme(
      "bench", [b](platform::WebviewId, bridge::SchemeRequest request, platform::SchemeResponder respond) {
        const auto done = request.uri.find("/done?");
        if (done != std::string::npos) {
          respond({false, 200, {{"Access-Control-Allow-Origin", "*"}}, {}});
          b->done(std::stol(request.uri.substr(done + 6)));
          return;
        }
        respond({false, 200, {{"Content-Type", "text/html"}}, {kPage.begin(), kPage.end()}});
      });
  auto platform = platform::create_platform();
  if (!platform) {
    std::fprintf(stderr, "no display: %s\n", platform.error().message().c_str());
    return 1;
  }
  if (auto status = builder.run(std::move(ctx), std::move(*platform)); !status || *status != 0) return 1;

  std::printf("%-32s %8s %12s %10s %14s %14s\n", "case", "emits", "us/emit", "delivered", "web PSS before",
              "web PSS after");
  for (const auto& r : *rows)
    std::printf("%-32s %8d %12.2f %10ld %11ld KiB %11ld KiB\n", r.what.c_str(), r.emits, r.us_per_emit,
                r.delivered, r.pss_before, r.pss_after);
  return 0;
}
