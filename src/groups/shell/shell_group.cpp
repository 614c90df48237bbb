#include "groups/shell/shell_group.hpp"

namespace quarnel::groups {

namespace {

class ShellGroup final : public window::CommandGroup {
 public:
  std::string_view name() const override { return "shell"; }
};

}  // namespace

std::unique_ptr<window::CommandGroup> make_shell_group() { return std::make_unique<ShellGroup>(); }

}  // namespace quarnel::groups
