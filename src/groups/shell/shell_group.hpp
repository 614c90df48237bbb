#pragma once
// The shell command group: opens links with the system opener and runs
// sidecar processes. Its commands arrive with the dispatcher.

#include <memory>

#include "window/app.hpp"

namespace quarnel::groups {

std::unique_ptr<window::CommandGroup> make_shell_group();

}  // namespace quarnel::groups
