#pragma once
// The windows and webviews the application made, by label, and the lookups
// through which the rest of the application finds them. Any thread may look
// them up; each map has its own lock, and a caller that takes both takes the
// windows' first.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/url.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

struct WebviewRecord {
  std::string label;
  std::string window_label;
  platform::WebviewId id = 0;
  support::Url url;
};

struct WindowRecord {
  std::string label;
  platform::WindowId id = 0;
  std::vector<std::string> webviews;  // creation order
};

class WindowRegistry {
 public:
  // Records a window with its one webview.
  void add(WindowRecord window, WebviewRecord webview);

  std::optional<WindowRecord> window(const std::string& label) const;
  std::optional<WebviewRecord> webview(const std::string& label) const;
  std::optional<WebviewRecord> webview_by_id(platform::WebviewId id) const;
  // The label of a native window, if it is still known.
  std::optional<std::string> window_label(platform::WindowId id) const;
  std::vector<std::string> window_labels() const;
  std::vector<std::string> webview_labels() const;

  struct Removed {
    std::vector<std::string> webviews;
    bool last = false;  // no window is left
  };
  // Forgets a window that is gone, and its webviews.
  Removed remove_window(const std::string& label);
  // Forgets every window and webview; returns the windows that were open.
  std::vector<platform::WindowId> clear();

 private:
  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowRecord> windows_;
  mutable std::mutex webviews_mutex_;
  std::map<std::string, WebviewRecord> webviews_;
};

}  // namespace quarnel::app
