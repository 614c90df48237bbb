#include "app/page_recovery.hpp"

#include <algorithm>

#include "app/pages.hpp"
#include "support/log.hpp"
#include "support/placeholder.hpp"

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
  const std::string values[] = {html_text(message), html_text(action), html_text(url), html_text(detail),
                                std::to_string(wait.count())};
  const support::Placeholder placeholders[] = {{"__MESSAGE__", values[0]},
                                               {"__ACTION__", values[1]},
                                               {"__URL__", values[2]},
                                               {"__DETAIL__", values[3]},
                                               {"__RETRY_SECONDS__", values[4]}};
  return support::fill_placeholders(pages::notice, placeholders);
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

PageRecovery::PageRecovery(std::string program)
    : program_(program.empty() ? "The program" : std::move(program)) {}

std::variant<PageRecovery::Reload, PageRecovery::Notice> PageRecovery::page_lost(const std::string& webview,
                                                                                 const std::string& url,
                                                                                 platform::WebProcessEnd why,
                                                                                 Clock::time_point now) {
  auto& last = losses_[webview];
  const bool again_soon = last && now - *last < kQuickly;
  last = now;
  if (again_soon) {
    log::warning("the page of webview `{}` was lost again: {} Showing a notice to reload it", webview,
                 describe(why));
    return Notice{notice("The page stopped working and could not be restarted on its own.", "Reload", url,
                         describe(why))};
  }
  log::warning("the page of webview `{}` was lost: {} Loading it again", webview, describe(why));
  return Reload{url};
}

std::optional<PageRecovery::Notice> PageRecovery::load_failed(const std::string& webview,
                                                              const platform::LoadFailure& failure) {
  if (platform::is_local_page(failure.url)) return std::nullopt;
  const auto parsed = support::Url::parse(failure.url);
  const std::string host = parsed && !parsed->hostname().empty() ? parsed->hostname() : failure.url;
  const std::string message =
      failure.kind == platform::LoadFailure::Kind::Certificate
          ? program_ + " can't connect securely to " + host + ": its certificate was not accepted."
          : program_ + " can't reach " + host + ". Check your internet connection.";
  auto& retry = failed_loads_[webview];
  retry.url = failure.url;
  // The server, not the network, may be what is down: the notice tries again
  // by itself, waiting longer after each failure. A certificate that was not
  // accepted will not be accepted a moment later.
  std::chrono::seconds wait(0);
  if (failure.kind == platform::LoadFailure::Kind::Network) wait = retry_wait(retry.attempts++);
  return Notice{notice(message, "Try again", failure.url, failure.detail, wait)};
}

std::vector<PageRecovery::Retry> PageRecovery::network_available(
    Clock::time_point now,
    const std::function<std::optional<platform::WebviewId>(const std::string&)>& find) {
  std::vector<Retry> retries;
  for (auto& [label, retry] : failed_loads_) {
    if (now < retry.not_before) continue;
    const auto id = find(label);
    if (!id) continue;
    const auto wait = retry_wait(retry.attempts++);
    retry.not_before = now + wait;
    log::debug("the network is back; loading {} again in webview `{}`", log::escape(retry.url), label);
    retries.push_back({*id, retry.url});
  }
  return retries;
}

void PageRecovery::page_loaded(const std::string& webview, const std::string& url) {
  // A page that arrived ends the trouble; the notice page itself does not.
  if (!platform::is_local_page(url)) failed_loads_.erase(webview);
}

}  // namespace quarnel::app
