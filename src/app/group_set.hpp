#pragma once
// The application's command groups in their order: the built-in ones first,
// then those registered on the builder. It starts them, hands them the
// loop's events and asks them about navigations.

#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_group.hpp"
#include "app/group_host.hpp"
#include "app/run_event.hpp"
#include "bridge/dispatcher.hpp"
#include "support/url.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

class GroupSet {
 public:
  GroupSet(std::vector<std::unique_ptr<CommandGroup>> builtin,
           std::vector<std::unique_ptr<CommandGroup>> registered);

  // Initialises each group with its entry of the plugin map, or null; the
  // first failure stops it.
  std::expected<void, std::string> initialize(GroupHost& host,
                                              const std::map<std::string, nlohmann::json>& plugins);
  // Group names in the order they were initialised, with the settings each
  // received.
  const std::vector<std::pair<std::string, nlohmann::json>>& initialised() const { return initialised_; }
  // Makes every group's commands reachable through the dispatcher.
  void register_with(bridge::Dispatcher& dispatcher);
  // The groups' page scripts: those registered on the builder before the
  // built-in ones.
  std::vector<bridge::PageScript> init_scripts() const;

  void on_run_event(GroupHost& host, RunEvent& event);
  // The name of the first group that refuses the navigation, if any.
  std::optional<std::string_view> refusal(GroupHost& host, const std::string& webview,
                                          const support::Url& url);
  void on_page_load(GroupHost& host, const std::string& webview, platform::PageLoad state,
                    const std::string& url);
  void on_exit(GroupHost& host);

 private:
  std::vector<std::unique_ptr<CommandGroup>> groups_;  // built-in first, then registered
  std::size_t builtin_count_ = 0;
  std::vector<std::pair<std::string, nlohmann::json>> initialised_;
};

}  // namespace quarnel::app
