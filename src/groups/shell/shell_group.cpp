#include "groups/shell/shell_group.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <signal.h>

#include <limits>

#include "context/capabilities.hpp"
#include "groups/shell/scripts.hpp"

namespace quarnel::groups {

bool ChildTable::add(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  std::lock_guard lock(mutex_);
  children_[pid] = static_cast<pid_t>(pid);
  return true;
}

void ChildTable::kill_all() {
  std::map<std::uint32_t, pid_t> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(children_);
  }
  // Failures are ignored on purpose: a child that already ended must not keep
  // the others alive.
  for (const auto& [id, pid] : taken) (void)::kill(pid, SIGKILL);
}

std::size_t ChildTable::size() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

ShellGroup::ShellGroup() = default;
ShellGroup::~ShellGroup() = default;

std::vector<std::string_view> ShellGroup::commands() const { return context::catalogue_commands("shell"); }

std::expected<void, std::string> ShellGroup::initialize(app::GroupHost&, const nlohmann::json& settings) {
  return configure(settings);
}

std::expected<void, std::string> ShellGroup::configure(const nlohmann::json& settings) {
  // Settings: null, or an object whose only key is `open`: null or true (the
  // default validator), false (opening off), or a pattern for the whole path.
  std::string pattern(kDefaultOpenPattern);
  if (!settings.is_null()) {
    if (!settings.is_object()) return std::unexpected("invalid shell settings: expected an object");
    for (const auto& [key, value] : settings.items())
      if (key != "open") return std::unexpected("invalid shell settings: unknown key `" + key + "`");
    const auto open = settings.find("open");
    if (open != settings.end() && !open->is_null()) {
      if (open->is_boolean()) {
        if (!open->get<bool>()) {
          open_validator_.reset();
          return {};
        }
      } else if (open->is_string()) {
        // Formatted rather than joined: GCC 12 warns (-Wrestrict, a false
        // positive) on a literal joined to a string here.
        pattern = fmt::format("^{}$", open->get_ref<const std::string&>());
      } else {
        return std::unexpected("invalid shell settings: `open` must be a boolean or a string");
      }
    }
  }
  auto validator = std::make_unique<re2::RE2>(pattern, re2::RE2::Quiet);
  if (!validator->ok()) return std::unexpected("invalid shell open pattern: " + validator->error());
  open_validator_ = std::move(validator);
  return {};
}

std::vector<bridge::PageScript> ShellGroup::init_scripts() const {
  // Top frame only, like the bridge it talks to.
  return {{std::string(scripts::link_interceptor), true}};
}

void ShellGroup::on_exit(app::GroupHost&) { children_.kill_all(); }

}  // namespace quarnel::groups
