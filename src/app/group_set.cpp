#include "app/group_set.hpp"

namespace quarnel::app {

// The count is taken after the built-in groups have moved in, which relies on groups_ being
// declared before builtin_count_, and before the others are appended. With 9 built-in and 2
// registered groups it stays 9 while the vector grows to 11.
GroupSet::GroupSet(std::vector<std::unique_ptr<CommandGroup>> builtin,
                   std::vector<std::unique_ptr<CommandGroup>> registered)
    : groups_(std::move(builtin)), builtin_count_(groups_.size()) {
  for (auto& group : registered) groups_.push_back(std::move(group));
}

std::expected<void, std::string> GroupSet::initialize(GroupHost& host,
                                                      const std::map<std::string, nlohmann::json>& plugins) {
  // Built-in groups first, in their fixed order, then the registered ones in
  // registration order.
  for (auto& group : groups_) {
    const std::string name(group->name());
    const auto it = plugins.find(name);
    const nlohmann::json settings = it == plugins.end() ? nlohmann::json() : it->second;
    if (auto ok = group->initialize(host, settings); !ok) return std::unexpected(ok.error());
    // Recorded only after success: if the third group fails, two entries remain and later groups
    // are never started.
    initialised_.emplace_back(name, settings);
  }
  return {};
}

void GroupSet::register_with(bridge::Dispatcher& dispatcher) {
  for (auto& group : groups_) {
    CommandGroup* g = group.get();
    dispatcher.register_group(std::string(g->name()),
                              [g](bridge::Invocation& inv) { return g->handle(inv); });
  }
}

std::vector<bridge::PageScript> GroupSet::init_scripts() const {
  std::vector<bridge::PageScript> scripts;
  const auto add = [&](auto first, auto last) {
    for (auto it = first; it != last; ++it) {
      auto extra = (*it)->init_scripts();
      scripts.insert(scripts.end(), extra.begin(), extra.end());
    }
  };
  const auto registered = groups_.begin() + static_cast<std::ptrdiff_t>(builtin_count_);
  add(registered, groups_.end());
  add(groups_.begin(), registered);
  return scripts;
}

void GroupSet::on_run_event(GroupHost& host, RunEvent& event) {
  // The event is passed by mutable reference, so a group sees what earlier ones changed in it.
  for (auto& group : groups_) group->on_run_event(host, event);
}

std::optional<std::string_view> GroupSet::refusal(GroupHost& host, const std::string& webview,
                                                  const support::Url& url) {
  // Asked in the order the groups were registered, built-in ones first.
  for (auto& group : groups_)
    if (!group->on_navigation(host, webview, url)) return group->name();
  return std::nullopt;
}

void GroupSet::on_page_load(GroupHost& host, const std::string& webview, platform::PageLoad state,
                            const std::string& url) {
  for (auto& group : groups_) group->on_page_load(host, webview, state, url);
}

void GroupSet::on_exit(GroupHost& host) {
  // Same order as the start, not the reverse.
  for (auto& group : groups_) group->on_exit(host);
}

}  // namespace quarnel::app
