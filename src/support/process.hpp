#pragma once
// The running process as a whole.

namespace quarnel {

// Starts a new copy of this executable with the arguments it was started
// with, in place of this one. Returns only if that fails.
void restart_process();

}  // namespace quarnel
