#pragma once
// A script every page of a webview gets at document start, as the bridge
// renders it and the platform injects it.

#include <string>

namespace quarnel::bridge {

struct PageScript {
  std::string source;
  // Into the main frame only, or into every frame as well.
  bool main_frame_only = true;
  // In the shell's own script world instead of the page's (the relay): the
  // page's scripts can neither see nor change what such a script holds, and
  // only it can reach the script-message handler.
  bool shell_world = false;
};

}  // namespace quarnel::bridge
