// What happens when a webview's page cannot be had: the process that ran it
// ended (a crash, the system's out-of-memory killer, a kill), or the load
// failed at the network level. Either way the webview shows a notice page of
// the program's own instead of a blank or the engine's raw error text, and
// the front end comes back exactly as a first load would once it can.

#include <algorithm>

#include "app/app.hpp"
#include "app/pages.hpp"
#include "support/log.hpp"

namespace quarnel::app {

namespace {

// A page lost again within this time of the last loss is not reloaded on
// its own.
constexpr auto kQuickly = std::chrono::seconds(30);
// Retries (by the notice's own countdown, or when the network comes back)
// wait at least this long, doubling up to the longest, so a dead server is
// not hammered.
constexpr auto kFirstRetry = std::chrono::seconds(2);
constexpr auto kLongestRetry = std::chrono::seconds(60);

std::chrono::seconds retry_wait(int attempts) {
  return std::min<std::chrono::seconds>(kFirstRetry * (1 << std::min(attempts, 6)), kLongestRetry);
}

std::string html_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The notice page with its texts in place, each made safe for HTML. With a
// wait, the page counts it down and then does what its button does.
std::string notice(const std::string& message, const std::string& action, const std::string& url,
                   const std::string& detail, std::chrono::seconds wait = std::chrono::seconds(0)) {
  std::string page(pages::notice);
  const std::string seconds = std::to_string(wait.count());
  for (const auto& [placeholder, value] :
       {std::pair<std::string_view, const std::string&>{"__MESSAGE__", message},
        {"__ACTION__", action},
        {"__URL__", url},
        {"__DETAIL__", detail},
        {"__RETRY_SECONDS__", seconds}}) {
    if (const auto at = page.find(placeholder); at != std::string::npos)
      page.replace(at, placeholder.size(), html_text(value));
  }
  return page;
}

std::string describe(platform::WebProcessEnd why) {
  switch (why) {
    case platform::WebProcessEnd::Crashed:
      return "The web content process crashed.";
    case platform::WebProcessEnd::OutOfMemory:
      return "The web content process ran out of memory.";
    case platform::WebProcessEnd::Ended:
      break;
  }
  return "The web content process was ended.";
}

}  // namespace

void App::on_web_process_ended(platform::WebviewId id, platform::WebProcessEnd why) {
  const auto record = webview_by_id(id);
  if (!record) return;
  const auto now = std::chrono::steady_clock::now();
  auto& last = page_losses_[record->label];
  const bool again_soon = last && now - *last < kQuickly;
  last = now;
  const std::string url = record->url.href();
  if (again_soon) {
    log::warning("the page of webview `{}` was lost again: {} Showing a notice to reload it", record->label,
                 describe(why));
    platform_->show_local_page(id, notice("The page stopped working and could not be restarted on its own.",
                                          "Reload", url, describe(why)));
    return;
  }
  log::warning("the page of webview `{}` was lost: {} Loading it again", record->label, describe(why));
  platform_->load_url(id, url);
}

bool App::on_load_failed(platform::WebviewId id, const platform::LoadFailure& failure) {
  const auto record = webview_by_id(id);
  if (!record || platform::is_local_page(failure.url)) return false;
  const auto parsed = support::Url::parse(failure.url);
  const std::string host = parsed && !parsed->hostname().empty() ? parsed->hostname() : failure.url;
  const std::string name = context_.package_info.name.empty() ? "The program" : context_.package_info.name;
  const std::string message =
      failure.kind == platform::LoadFailure::Kind::Certificate
          ? name + " can't connect securely to " + host + ": its certificate was not accepted."
          : name + " can't reach " + host + ". Check your internet connection.";
  auto& retry = failed_loads_[record->label];
  retry.url = failure.url;
  // The server, not the network, may be what is down: the notice tries again
  // by itself, waiting longer after each failure. A certificate that was not
  // accepted will not be accepted a moment later.
  std::chrono::seconds wait(0);
  if (failure.kind == platform::LoadFailure::Kind::Network) wait = retry_wait(retry.attempts++);
  platform_->show_local_page(id, notice(message, "Try again", failure.url, failure.detail, wait));
  return true;
}

void App::on_network_available() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [label, retry] : failed_loads_) {
    if (now < retry.not_before) continue;
    const auto record = webview(label);
    if (!record) continue;
    const auto wait = retry_wait(retry.attempts++);
    retry.not_before = now + wait;
    log::debug("the network is back; loading {} again in webview `{}`", log::escape(retry.url), label);
    platform_->load_url(record->id, retry.url);
  }
}

void App::forget_failed_load(const std::string& label, const std::string& url) {
  // A page that arrived ends the trouble; the notice page itself does not.
  if (!platform::is_local_page(url)) failed_loads_.erase(label);
}

}  // namespace quarnel::app
