#pragma once
// The shell command group: opens links and paths with the system opener and
// runs child programs. Every page gets its link interceptor, which hands
// new-window links to `plugin:shell|open`.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/command_group.hpp"

namespace re2 {
class RE2;
}

namespace quarnel::groups {

// The validator `open` checks its path against when nothing is configured.
inline constexpr std::string_view kDefaultOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Child processes started by `spawn`, by process id. The exit hook empties it
// and kills every child.
class ChildTable {
 public:
  // Records a child. An id that is no process id (0, or too large for
  // pid_t) is refused: as a pid_t it would become 0 or negative, and kill()
  // would then signal a whole process group, or every process.
  bool add(std::uint32_t pid);
  // Takes every entry out and kills each child; a child that cannot be
  // killed does not stop the others from being killed.
  void kill_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, pid_t> children_;
};

class ShellGroup final : public app::CommandGroup {
 public:
  ShellGroup();
  ~ShellGroup() override;

  std::string_view name() const override { return "shell"; }
  std::vector<std::string_view> commands() const override;
  // Decodes the group's settings (null: the defaults) and compiles the open
  // validator once.
  std::expected<void, std::string> initialize(app::GroupHost& host, const nlohmann::json& settings) override;
  std::expected<void, std::string> configure(const nlohmann::json& settings);
  std::vector<bridge::PageScript> init_scripts() const override;
  void on_exit(app::GroupHost& host) override;

  // The compiled validator; null when opening is switched off (or before set-up).
  const re2::RE2* open_validator() const { return open_validator_.get(); }
  ChildTable& children() { return children_; }

 private:
  std::unique_ptr<re2::RE2> open_validator_;
  ChildTable children_;
};

}  // namespace quarnel::groups
