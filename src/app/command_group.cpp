#include "app/command_group.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bridge/page_scripts.hpp"

namespace quarnel::app {

std::expected<void, std::string> CommandGroup::initialize(GroupHost&, const nlohmann::json&) { return {}; }

// On false the resolver is untouched and the caller still owes an answer; on true the invocation
// has been answered here.
bool CommandGroup::handle(bridge::Invocation& invocation) {
  const auto known = commands();
  if (std::ranges::find(known, invocation.command) == known.end()) return false;
  // Only a capability set that grants the command gets here; this program
  // ships none, and the built-in bodies are not part of it.
  invocation.resolver.reject(
      fmt::format("plugin:{}|{} is not available in this program", name(), invocation.command));
  return true;
}

namespace {

// Serves queued channel data to the page; its one command is never
// capability-checked.
class ChannelGroup final : public CommandGroup {
 public:
  explicit ChannelGroup(std::shared_ptr<bridge::ChannelDataQueue> queue) : queue_(std::move(queue)) {}
  std::string_view name() const override { return bridge::kChannelGroupName; }
  std::vector<std::string_view> commands() const override { return {"fetch"}; }
  bool handle(bridge::Invocation& invocation) override {
    if (invocation.command != "fetch") return false;
    // The reply is built from the request's headers and the shared queue; the body plays no part.
    invocation.resolver.respond(bridge::channel_fetch(invocation.headers, *queue_));
    return true;
  }

 private:
  std::shared_ptr<bridge::ChannelDataQueue> queue_;
};

// Catalogue keys carry a "core:" prefix, so "window" is looked up as "core:window". A group
// without an entry gets an empty list, and the base handle then returns false for whatever it is
// asked. A command allowed by two permissions is listed twice, which the search in handle
// tolerates.
std::vector<std::string> catalogue_commands(const context::PermissionCatalogue& catalogue,
                                            const std::string& group) {
  std::vector<std::string> commands;
  const auto it = catalogue.find("core:" + group);
  if (it == catalogue.end()) return commands;
  for (const auto& [id, permission] : it->second.permissions)
    commands.insert(commands.end(), permission.allow_commands.begin(), permission.allow_commands.end());
  return commands;
}

}  // namespace

std::vector<std::unique_ptr<CommandGroup>> builtin_groups(
    const context::PermissionCatalogue& catalogue, std::shared_ptr<bridge::ChannelDataQueue> queue,
    const std::shared_ptr<bridge::EventBridge>& events) {
  const std::pair<const char*, std::optional<bridge::PageScript>> builtins[] = {
      {"path", bridge::path_script()},
      {"event", bridge::event_script()},
      {"window", bridge::drag_region_script()},
      {"webview", bridge::print_script()},
      {"app", std::nullopt},
      {"resources", std::nullopt},
      {"image", std::nullopt},
      {"menu", std::nullopt},
  };
  std::vector<std::unique_ptr<CommandGroup>> groups;
  for (const auto& [name, script] : builtins) {
    if (std::string_view(name) == "event")
      groups.push_back(std::make_unique<EventGroup>(catalogue_commands(catalogue, name), script, events));
    else
      groups.push_back(std::make_unique<NamedGroup>(name, catalogue_commands(catalogue, name), script));
  }
  groups.push_back(std::make_unique<ChannelGroup>(std::move(queue)));
  return groups;
}

}  // namespace quarnel::app
