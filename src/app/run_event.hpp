#pragma once
// What the run loop hands to the application and its groups: the run events,
// the handles through which a handler holds a close or an exit off, and the
// lifecycle states.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "window/platform/platform.hpp"

namespace quarnel::app {

// Lets a close-requested handler keep the window open.
struct CloseRequestApi {
  bool prevented = false;
  void prevent_close() { prevented = true; }
};
// Lets an exit-requested handler keep the loop running.
struct ExitRequestApi {
  bool prevented = false;
  void prevent_exit() { prevented = true; }
};

namespace run_event {
struct Ready {};
struct WindowEvent {
  std::string label;
  platform::WindowEvent event;
  CloseRequestApi* close = nullptr;  // set for close requested only
};
struct WebviewEvent {
  std::string label;
  platform::WindowEvent event;
};
struct MenuEvent {
  std::string id;
};
struct Opened {
  std::vector<std::string> urls;
};
struct Reopen {
  bool has_visible_windows;
};
struct ExitRequested {
  std::optional<int> code;  // absent when the last window closed
  ExitRequestApi* api = nullptr;
};
struct Exit {};
}  // namespace run_event

using RunEvent =
    std::variant<run_event::Ready, run_event::WindowEvent, run_event::WebviewEvent, run_event::MenuEvent,
                 run_event::Opened, run_event::Reopen, run_event::ExitRequested, run_event::Exit>;

enum class LifecycleState { Starting, Ready, ExitRequested, Ending, Exited };

}  // namespace quarnel::app
