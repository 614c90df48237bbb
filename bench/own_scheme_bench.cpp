// Requests per second over the program's own scheme from a page: a 1 KB and
// a 1 MB asset (Brotli decoding included), fetched one after another. Not a
// test: it prints one line per size. Run it on a display
// (tools/with-display.sh).
//
//   bench_own_scheme [REQUESTS]   (default 2000 for 1 KB; a tenth for 1 MB)

#include <cstdio>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::context {
// bench/assets generated at configure time: 1k.txt and 1m.txt.
EmbeddedAssets bench_assets();
}  // namespace quarnel::context

namespace {

using namespace quarnel;

// The script makes ten untimed fetches of each asset before starting the clock, then awaits each
// whole body before the next request, so the rate reflects complete transfers with one in flight.
// With 2000 requests, 1k.txt is fetched 2000 times and 1m.txt 200 times.
std::string page(int requests) {
  return "<!doctype html><title>bench</title><script>(async () => {"
         "const results = {};"
         "for (const [name, count] of [['1k.txt', " +
         std::to_string(requests) + "], ['1m.txt', " + std::to_string(std::max(1, requests / 10)) +
         "]]) {"
         "  for (let i = 0; i < 10; i++) await (await fetch('bridge://localhost/' + name)).arrayBuffer();"
         "  const start = performance.now(); let bytes = 0;"
         "  for (let i = 0; i < count; i++) bytes += (await (await fetch('bridge://localhost/' + "
         "name)).arrayBuffer()).byteLength;"
         "  const seconds = (performance.now() - start) / 1000;"
         "  results[name] = { count, bytes, perSecond: count / seconds };"
         "}"
         "fetch('bench://localhost/result', { method: 'POST', body: JSON.stringify(results) });"
         "})();</script>";
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 10, so the larger asset still gets at
  // least one timed request.
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  platform::connect_logging();
  auto result = std::make_shared<std::string>();

  context::Context ctx;
  ctx.config.build.frontendDist = *support::Url::parse("bench://localhost/");
  context::WindowConfig w;
  w.title = "Quarnel Own Scheme Bench";
  ctx.config.app.windows.push_back(w);
  ctx.assets = std::make_unique<context::EmbeddedAssets>(context::bench_assets());
  ctx.capabilities = std::make_shared<const context::CapabilitySet>(context::shipped_capabilities());

  app::Builder builder;
  // Filled in by the setup callback once the application exists. The scheme handler below captures
  // it, the page text and the result by reference, so all of them must stay in scope until run
  // returns.
  app::App* app = nullptr;
  builder.setup([&](app::App& a) {
    app = &a;
    return std::expected<void, app::Error>{};
  });
  const std::string html = page(requests);
  builder.register_uri_scheme(
      "bench", [&](platform::WebviewId, bridge::SchemeRequest request, platform::SchemeResponder respond) {
        // The page's final POST carries the figures and ends the run; any other request to this
        // scheme gets the page itself.
        if (request.uri.ends_with("/result")) {
          const auto body = request.read_body();
          result->assign(body.begin(), body.end());
          respond({false, 200, {{"Access-Control-Allow-Origin", "*"}}, {}});
          app->quit();
          return;
        }
        respond({false, 200, {{"Content-Type", "text/html"}}, {html.begin(), html.end()}});
      });
  auto platform = platform::create_platform();
  if (!platform) {
    std::fprintf(stderr, "no display: %s\n", platform.error().message().c_str());
    return 1;
  }
  if (auto status = builder.run(std::move(ctx), std::move(*platform)); !status || *status != 0) return 1;
  // Parsing without exceptions turns an empty result, as when the window closes before the page
  // reports, into a discarded value and exit status 1.
  const auto results = nlohmann::json::parse(*result, nullptr, false);
  if (results.is_discarded()) return 1;
  std::printf("%-8s %8s %12s %14s\n", "asset", "requests", "requests/s", "MB/s");
  // MB/s is the request rate times the mean body size, in units of 10^6 bytes: 200 requests
  // totalling 200,000,000 bytes at 50 requests/s give 50.0.
  for (const auto& [name, r] : results.items())
    std::printf("%-8s %8d %12.1f %14.1f\n", name.c_str(), r["count"].get<int>(), r["perSecond"].get<double>(),
                r["perSecond"].get<double>() * r["bytes"].get<double>() / r["count"].get<double>() / 1e6);
  return 0;
}
