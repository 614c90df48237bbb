#pragma once
// Window events as the page sees them: the `bridge://` event name and its
// JSON payload.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "window/platform/platform.hpp"

namespace quarnel::window {

struct PageEvent {
  std::string name;
  nlohmann::json payload;
  bool operator==(const PageEvent&) const = default;
};

PageEvent to_page_event(const platform::WindowEvent& event);

}  // namespace quarnel::window
