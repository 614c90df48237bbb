#pragma once
// The running process as a whole.

#include <expected>
#include <string>

namespace quarnel {

// Starts a new copy of this executable with the arguments it was started
// with, beside this one, which goes on to end with its own status. The copy
// inherits the environment and the standard streams. Fails (with the
// system's reason) when the copy cannot be started.
std::expected<void, std::string> restart_process();

}  // namespace quarnel
