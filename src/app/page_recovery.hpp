#pragma once
// What happens when a webview's page cannot be had: the process that ran it
// ended (a crash, the system's out-of-memory killer, a kill), or the load
// failed at the network level. Either way the webview shows a notice page of
// the program's own instead of a blank or the engine's raw error text, and
// the front end comes back exactly as a first load would once it can.
//
// Plain logic on the main thread: it decides and remembers, the application
// acts on the webviews; the time comes from the caller.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "window/platform/platform.hpp"

namespace quarnel::app {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // `program`: the program's name as the notices say it; empty: "The program".
  explicit PageRecovery(std::string program);

  struct Reload {
    std::string url;
  };
  struct Notice {
    std::string page;  // HTML for show_local_page
  };
  // The process that ran a webview's page ended. The page is loaded again,
  // unless it was lost shortly before as well: then a notice offers to.
  std::variant<Reload, Notice> page_lost(const std::string& webview, const std::string& url,
                                         platform::WebProcessEnd why, Clock::time_point now);
  // A load failed in a webview: the notice that takes the page's place. A
  // failure of a local page (the notice itself) gets none.
  std::optional<Notice> load_failed(const std::string& webview, const platform::LoadFailure& failure);

  struct Retry {
    platform::WebviewId id = 0;
    std::string url;
  };
  // The network is back: the failed loads to try again now, each no sooner
  // than its wait allows. `find` gives a webview's id while it exists.
  std::vector<Retry> network_available(
      Clock::time_point now,
      const std::function<std::optional<platform::WebviewId>(const std::string&)>& find);
  // A page arrived in a webview: its failed load is over. The notice page
  // itself does not count.
  void page_loaded(const std::string& webview, const std::string& url);

 private:
  std::string program_;
  // When each webview last lost its page.
  std::map<std::string, std::optional<Clock::time_point>> losses_;
  // Webviews showing the notice for a failed load, and when the next retry
  // may go.
  struct FailedLoad {
    std::string url;
    int attempts = 0;
    Clock::time_point not_before{};
  };
  std::map<std::string, FailedLoad> failed_loads_;
};

}  // namespace quarnel::app
