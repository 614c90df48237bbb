// A granted command's round trip through the page bridge, and a channel
// soak. The page (served by the bench's own `bench` scheme) invokes an echo
// command group granted to it by a capability set of the bench's own:
//   - round trips of a 1 KB and a 1 MB payload, as JSON and as raw bytes, one
//     call after another: median, p10 and p90 of the mean time per call in
//     batches of a twentieth of the calls (the page's clock has 1 ms steps);
//   - a soak: a command sends a 1 MB channel message every 10 ms for SECONDS
//     to a page that reads them; messages per second, and the memory (PSS)
//     of the web process and of this process while it runs.
// Each mode runs in a process of its own, so that one mode's web process and
// caches do not count in the other's memory:
//   scheme    the normal transport: POSTs to the `ipc` scheme;
//   fallback  script messages: an `ipc` scheme of the bench's own fails every
//             request, so the page falls back to `window.ipc.postMessage` and
//             every answer (channel data included) comes back as an evaluated
//             script.
// Not a test: it asserts nothing and prints one table per mode. Run it on a
// display (tools/with-display.sh).
//
//   bench_bridge [--mode scheme|fallback] [--soak SECONDS] [--calls N] [--json FILE]
//   (default: both modes one after the other, 60 s soak, 1000 calls of 1 KB
//   and a fiftieth of that of 1 MB)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "bridge/arguments.hpp"
#include "proc_memory.hpp"
#include "window/platform/platform.hpp"

namespace {

using namespace quarnel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageSize = 1 << 20;
constexpr auto kInterval = std::chrono::milliseconds(10);
// The sender skips a tick rather than run ahead of the page by more than this
// many messages: a page that cannot keep up would otherwise have every unread
// megabyte parked in this process's channel queue, and the soak would measure
// the queue rather than the transport. Skipped ticks are counted.
constexpr long kMaxUnread = 32;

constexpr std::string_view kPage = R"html(<!doctype html><meta charset="utf-8"><title>bridge bench</title>
<script>
const B = window.__BRIDGE_INTERNALS__;
const settings = JSON.parse(decodeURIComponent(location.search.slice(1)));
const result = (value) =>
  fetch('bench://localhost/result', { method: 'POST', body: JSON.stringify(value) });
const sizeOf = (v) => (v == null ? -1 : v.byteLength !== undefined ? v.byteLength : v.length);

function stats(times) {
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
  return { batches: times.length, medianMs: at(0.5), p10Ms: at(0.1), p90Ms: at(0.9) };
}

async function roundTrips() {
  const kb = 'x'.repeat(1024), mb = 'x'.repeat(1 << 20);
  const small = settings.calls, large = Math.max(5, Math.floor(settings.calls / 50));
  const cases = [
    ['json 1 KB', () => B.invoke('plugin:bench|echo', { value: kb }), (r) => r.value.length === 1024, small],
    ['raw 1 KB', () => B.invoke('plugin:bench|raw', new Uint8Array(1024)), (r) => sizeOf(r) === 1024, small],
    ['json 1 MB', () => B.invoke('plugin:bench|echo', { value: mb }), (r) => r.value.length === 1 << 20, large],
    ['raw 1 MB', () => B.invoke('plugin:bench|raw', new Uint8Array(1 << 20)), (r) => sizeOf(r) === 1 << 20, large],
  ];
  const rows = {};
  for (const [name, call, check, count] of cases) {
    let wrong = 0;
    // Warm-up: the first calls compile the bridge's code paths and, in the
    // fallback mode, make the one scheme request that fails.
    for (let i = 0; i < Math.max(3, count / 20); i++) if (!check(await call())) wrong++;
    // The engine rounds performance.now() to a millisecond: calls are timed
    // in batches (a twentieth of the count), each batch's mean one sample.
    const batch = Math.max(1, Math.floor(count / 20)), times = [];
    for (let done = 0; done < count; done += batch) {
      const start = performance.now();
      for (let i = 0; i < batch; i++) if (!check(await call())) wrong++;
      times.push((performance.now() - start) / batch);
    }
    rows[name] = { ...stats(times), calls: count, batch, wrong };
  }
  return rows;
}

async function soak() {
  let received = 0, wrong = 0, first = 0, last = 0, ended;
  const end = new Promise((resolve) => (ended = resolve));
  const id = B.transformCallback((m) => {
    if (m.end) return ended(m.index);
    last = performance.now();
    if (received++ === 0) first = last;
    if (sizeOf(m.message) !== 1 << 20) wrong++;
    if (received % 10 === 0) B.invoke('plugin:bench|soak_ack', { received });
  });
  const start = performance.now();
  await B.invoke('plugin:bench|soak', { onMessage: '__CHANNEL__:' + id, seconds: settings.soak });
  const sent = await end;
  // Fetched messages may still be on their way when the end message comes.
  for (let i = 0; i < 100 && received < sent; i++) await new Promise((r) => setTimeout(r, 100));
  const seconds = (last - start) / 1000;
  return { sent, received, wrong, seconds, perSecond: received / seconds };
}

(async () => {
  try {
    const rows = await roundTrips();
    result({ rows, soak: settings.soak > 0 ? await soak() : null });
  } catch (e) {
    result({ error: String(e && e.message ? e.message : e) });
  }
})();
</script>)html";

struct SoakStats {
  std::mutex mutex;
  long sent = 0, skipped = 0;
  double seconds = 0;
  long web_start = 0, web_peak = 0, web_end = 0;
  long ui_start = 0, ui_peak = 0, ui_end = 0;
};

class BenchGroup final : public app::CommandGroup {
 public:
  explicit BenchGroup(std::shared_ptr<SoakStats> soak) : soak_(std::move(soak)) {}
  std::string_view name() const override { return "bench"; }
  std::vector<std::string_view> commands() const override { return {"echo", "raw", "soak", "soak_ack"}; }
  std::expected<void, std::string> initialize(app::GroupHost& host, const json&) override {
    queue_ = host.channel_queue();
    return {};
  }
  bool handle(bridge::Invocation& inv) override {
    if (inv.command == "echo") {
      // The payload as it came: the round trip measures the bridge, not a
      // command body.
      const auto* value = std::get_if<json>(&inv.body);
      inv.resolver.resolve(value ? *value : json());
    } else if (inv.command == "raw") {
      // Over the scheme the bytes are the body; over script messages they
      // arrive as a JSON array of numbers.
      bridge::Bytes bytes;
      if (auto* body = std::get_if<bridge::Bytes>(&inv.body)) {
        bytes = std::move(*body);
      } else if (const auto* value = std::get_if<json>(&inv.body); value && value->is_array()) {
        bytes.reserve(value->size());
        for (const auto& number : *value) bytes.push_back(number.get<std::uint8_t>());
      }
      inv.resolver.resolve_raw(std::move(bytes));
    } else if (inv.command == "soak_ack") {
      acked_->store(bridge::argument<long>("soak_ack", inv.body, "received").value_or(0));
      inv.resolver.resolve(nullptr);
    } else if (inv.command == "soak") {
      start_soak(inv);
    } else {
      return false;
    }
    return true;
  }

 private:
  void start_soak(bridge::Invocation& inv) {
    auto text = bridge::argument<std::string>("soak", inv.body, "onMessage");
    auto id = text ? bridge::parse_channel_id(*text) : std::unexpected(text.error());
    const auto seconds = bridge::argument<double>("soak", inv.body, "seconds");
    if (!id || !seconds) {
      inv.resolver.reject(!id ? id.error() : seconds.error());
      return;
    }
    // Sent from a worker, as a command streaming data would.
    std::thread([channel = bridge::Channel(*id, inv.evaluate, queue_), resolver = std::move(inv.resolver),
                 duration = std::chrono::duration<double>(*seconds), soak = soak_, acked = acked_]() mutable {
      resolver.resolve(nullptr);
      const auto sample = [&soak](bool last) {
        const long web = bench::descendants_pss_kib("WebKitWebProces"), ui = bench::pss_kib(getpid());
        std::scoped_lock lock(soak->mutex);
        soak->web_peak = std::max(soak->web_peak, web);
        soak->ui_peak = std::max(soak->ui_peak, ui);
        if (last) soak->web_end = web, soak->ui_end = ui;
      };
      {
        const long web = bench::descendants_pss_kib("WebKitWebProces"), ui = bench::pss_kib(getpid());
        std::scoped_lock lock(soak->mutex);
        soak->web_start = soak->web_peak = web;
        soak->ui_start = soak->ui_peak = ui;
      }
      const auto start = Clock::now();
      const auto end = start + std::chrono::duration_cast<Clock::duration>(duration);
      auto tick = start, next_sample = start + std::chrono::seconds(1);
      long sent = 0, skipped = 0;
      while (Clock::now() < end) {
        if (sent - acked->load() < kMaxUnread) {
          (void)channel.send(bridge::Bytes(kMessageSize, static_cast<std::uint8_t>(sent)));
          ++sent;
        } else {
          ++skipped;
        }
        if (Clock::now() >= next_sample) {
          sample(false);
          next_sample += std::chrono::seconds(1);
        }
        tick += kInterval;
        std::this_thread::sleep_until(tick);
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // Let the page read what is still unread, then let it settle a moment,
      // so that the end figures are what stays rather than what is in flight.
      for (int i = 0; i < 200 && acked->load() + 10 <= sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      sample(true);
      std::scoped_lock lock(soak->mutex);
      soak->sent = sent;
      soak->skipped = skipped;
      soak->seconds = seconds;
      // The channel ends here, with the worker: its end message follows.
    }).detach();
  }

  std::shared_ptr<SoakStats> soak_;
  std::shared_ptr<std::atomic<long>> acked_ = std::make_shared<std::atomic<long>>(0);
  std::shared_ptr<bridge::ChannelDataQueue> queue_;
};

std::shared_ptr<const context::CapabilitySet> bench_capabilities() {
  auto caps = std::make_shared<context::CapabilitySet>(context::shipped_capabilities());
  for (const char* command : {"echo", "raw", "soak", "soak_ack"})
    caps->allowed[std::string("plugin:bench|") + command] = {
        context::ResolvedCommand{context::ExecutionContext{}, {"main"}, {}, std::nullopt}};
  return caps;
}

std::string percent_encode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Runs one mode in this process; its results as JSON, or null.
json run_mode(const std::string& mode, double soak_seconds, int calls) {
  auto soak = std::make_shared<SoakStats>();
  auto page_result = std::make_shared<std::string>();

  context::Context ctx;
  const json settings = {{"soak", soak_seconds}, {"calls", calls}};
  ctx.config.build.frontendDist =
      *support::Url::parse("bench://localhost/index.html?" + percent_encode(settings.dump()));
  context::WindowConfig w;
  w.title = "Quarnel Bridge Bench";
  ctx.config.app.windows.push_back(w);
  ctx.capabilities = bench_capabilities();

  app::Builder builder;
  builder.group(std::make_unique<BenchGroup>(soak));
  app::App* app = nullptr;
  builder.setup([&](app::App& a) {
    app = &a;
    return std::expected<void, app::Error>{};
  });
  if (mode == "fallback") {
    // Takes the place of the built-in `ipc` scheme: every request fails at
    // the network level, which turns the page to script messages.
    builder.register_uri_scheme("ipc", [](platform::WebviewId, bridge::SchemeRequest,
                                          platform::SchemeResponder respond) { respond({true}); });
  }
  builder.register_uri_scheme(
      "bench", [&](platform::WebviewId, bridge::SchemeRequest request, platform::SchemeResponder respond) {
        if (request.uri.ends_with("/result")) {
          const auto body = request.read_body();
          page_result->assign(body.begin(), body.end());
          respond({false, 200, {{"Access-Control-Allow-Origin", "*"}}, {}});
          app->quit();
          return;
        }
        respond({false, 200, {{"Content-Type", "text/html"}}, {kPage.begin(), kPage.end()}});
      });
  auto platform = platform::create_platform();
  if (!platform) {
    std::fprintf(stderr, "no display: %s\n", platform.error().message().c_str());
    return nullptr;
  }
  if (auto status = builder.run(std::move(ctx), std::move(*platform)); !status || *status != 0)
    return nullptr;

  json out = json::parse(*page_result, nullptr, false);
  if (out.is_discarded() || out.contains("error")) {
    std::fprintf(stderr, "%s: the page failed: %s\n", mode.c_str(), page_result->c_str());
    return nullptr;
  }
  out["mode"] = mode;
  if (!out["soak"].is_null()) {
    std::scoped_lock lock(soak->mutex);
    auto& s = out["soak"];
    s["offeredPerSecond"] = 1.0 / std::chrono::duration<double>(kInterval).count();
    s["skippedTicks"] = soak->skipped;
    s["sendSeconds"] = soak->seconds;
    s["webPssKiB"] = {{"start", soak->web_start}, {"peak", soak->web_peak}, {"end", soak->web_end}};
    s["uiPssKiB"] = {{"start", soak->ui_start}, {"peak", soak->ui_peak}, {"end", soak->ui_end}};
  }
  return out;
}

void print(const json& r) {
  std::printf("transport: %s\n", r["mode"].get<std::string>().c_str());
  std::printf("  %-10s %6s %10s %10s %10s %6s\n", "payload", "calls", "median ms", "p10 ms", "p90 ms",
              "wrong");
  for (const auto& [name, row] : r["rows"].items())
    std::printf("  %-10s %6d %10.3f %10.3f %10.3f %6d\n", name.c_str(), row["calls"].get<int>(),
                row["medianMs"].get<double>(), row["p10Ms"].get<double>(), row["p90Ms"].get<double>(),
                row["wrong"].get<int>());
  if (const auto& s = r["soak"]; !s.is_null()) {
    const auto mib = [](const json& v) { return v.get<double>() / 1024; };
    std::printf(
        "  soak: %ld of %ld messages read in %.1f s: %.1f/s (offered %.0f/s, %ld ticks skipped, %d wrong)\n",
        s["received"].get<long>(), s["sent"].get<long>(), s["seconds"].get<double>(),
        s["perSecond"].get<double>(), s["offeredPerSecond"].get<double>(), s["skippedTicks"].get<long>(),
        s["wrong"].get<int>());
    const auto& web = s["webPssKiB"];
    const auto& ui = s["uiPssKiB"];
    std::printf("  web process PSS: start %.1f MiB, peak %.1f MiB, end %.1f MiB (growth %.1f MiB)\n",
                mib(web["start"]), mib(web["peak"]), mib(web["end"]), mib(web["end"]) - mib(web["start"]));
    std::printf("  this process PSS: start %.1f MiB, peak %.1f MiB, end %.1f MiB\n", mib(ui["start"]),
                mib(ui["peak"]), mib(ui["end"]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, json_path;
  double soak_seconds = 60;
  int calls = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--mode")
      mode = argv[i + 1];
    else if (option == "--soak")
      soak_seconds = std::max(0.0, std::atof(argv[i + 1]));
    else if (option == "--calls")
      calls = std::max(10, std::atoi(argv[i + 1]));
    else if (option == "--json")
      json_path = argv[i + 1];
  }
  if (mode.empty()) {
    // Both modes, each in a fresh process of its own (see the top).
    int failed = 0;
    for (const char* m : {"scheme", "fallback"}) {
      std::vector<std::string> args{
          "/proc/self/exe",     "--mode", m, "--soak", std::to_string(soak_seconds), "--calls",
          std::to_string(calls)};
      std::vector<char*> argv_out;
      for (auto& a : args) argv_out.push_back(a.data());
      argv_out.push_back(nullptr);
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        execv(argv_out[0], argv_out.data());
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed ? 1 : 0;
  }
  if (mode != "scheme" && mode != "fallback") {
    std::fprintf(stderr, "unknown mode %s: scheme or fallback\n", mode.c_str());
    return 2;
  }
  platform::connect_logging();
  const json result = run_mode(mode, soak_seconds, calls);
  if (result.is_null()) return 1;
  print(result);
  if (!json_path.empty()) std::ofstream(json_path) << result.dump(2) << '\n';
  return 0;
}
