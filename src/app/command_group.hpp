#pragma once
// Command groups: named sets of native commands with their page scripts and
// hooks, and the groups every application has built in.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/group_host.hpp"
#include "app/run_event.hpp"
#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "bridge/page_scripts.hpp"
#include "context/capabilities.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

// A named group of native commands with its page scripts and hooks. The
// command bodies are reached through the dispatcher; the hooks get the
// application as a GroupHost.
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual std::string_view name() const = 0;
  // Called once at start with the group's entry of the configuration's
  // plugin map, or null. A failure stops the start-up.
  virtual std::expected<void, std::string> initialize(GroupHost& host, const nlohmann::json& settings);
  // The commands the group knows, addressed `plugin:<name>|<command>`.
  virtual std::vector<std::string_view> commands() const { return {}; }
  // Runs a command of the group. Returns false for a command it does not
  // know; otherwise answers the invocation exactly once, now or later. A
  // known command without a body here is answered with a failure.
  virtual bool handle(bridge::Invocation& invocation);
  // Scripts every page of every webview gets, after the bridge's own.
  virtual std::vector<bridge::PageScript> init_scripts() const { return {}; }
  virtual void on_run_event(GroupHost&, RunEvent&) {}
  // May a webview navigate (main frame or sub-frame) to `url`? Asked in
  // registration order; the first refusal decides.
  virtual bool on_navigation(GroupHost&, const std::string& /*webview*/, const support::Url& /*url*/) {
    return true;
  }
  virtual void on_page_load(GroupHost&, const std::string& /*webview*/, platform::PageLoad,
                            const std::string& /*url*/) {}
  // Runs during clean-up at the end of the loop.
  virtual void on_exit(GroupHost&) {}
};

// A built-in group: its name, its command list and its page script.
class NamedGroup : public CommandGroup {
 public:
  NamedGroup(std::string name, std::vector<std::string> commands = {},
             std::optional<bridge::PageScript> script = std::nullopt)
      : name_(std::move(name)), commands_(std::move(commands)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> commands() const override { return {commands_.begin(), commands_.end()}; }
  std::vector<bridge::PageScript> init_scripts() const override {
    return script_ ? std::vector{*script_} : std::vector<bridge::PageScript>{};
  }

 private:
  std::string name_;
  std::vector<std::string> commands_;
  std::optional<bridge::PageScript> script_;
};

// The `event` group: listeners and emits through the application's event
// bridge (event_group.cpp).
class EventGroup final : public NamedGroup {
 public:
  EventGroup(std::vector<std::string> commands, std::optional<bridge::PageScript> script,
             std::shared_ptr<bridge::EventBridge> events);
  bool handle(bridge::Invocation& invocation) override;

 private:
  std::shared_ptr<bridge::EventBridge> events_;
};

// The groups every application has, in the order they are initialised; their
// command lists come from the permission catalogue. The channel group, which
// serves queued channel data, comes last.
std::vector<std::unique_ptr<CommandGroup>> builtin_groups(const context::PermissionCatalogue& catalogue,
                                                          std::shared_ptr<bridge::ChannelDataQueue> queue,
                                                          const std::shared_ptr<bridge::EventBridge>& events);

}  // namespace quarnel::app
