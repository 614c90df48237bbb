#pragma once
// The one record of the windows and webviews the application made: their
// labels, their native ids and the window of each webview. The application
// fills it in as it makes and loses windows; the bridge reads it to find a
// webview's labels (access resolution, event targets) and its id (to reach
// its page). The platform keeps only its native state, by id. Any thread may
// look records up; each map has its own lock, and a caller that takes both
// takes the windows' first.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/webview.hpp"
#include "support/url.hpp"

namespace quarnel::bridge {

struct WebviewRecord {
  std::string label;
  std::string window_label;
  WebviewId id = 0;
  support::Url url;
};

struct WindowRecord {
  std::string label;
  WindowId id = 0;
  std::vector<std::string> webviews;  // creation order
};

class Registry {
 public:
  // Records a window with its one webview.
  void add(WindowRecord window, WebviewRecord webview);

  std::optional<WindowRecord> window(const std::string& label) const;
  std::optional<WebviewRecord> webview(const std::string& label) const;
  std::optional<WebviewRecord> webview_by_id(WebviewId id) const;
  // The label of a native window, if it is still known.
  std::optional<std::string> window_label(WindowId id) const;
  std::vector<std::string> window_labels() const;
  // Every webview's label with its id, by label.
  std::vector<std::pair<std::string, WebviewId>> webview_ids() const;

  struct Removed {
    std::vector<std::string> webviews;
    bool last = false;  // no window is left
  };
  // Forgets a window that is gone, and its webviews.
  Removed remove_window(const std::string& label);
  // Forgets every window and webview; returns the windows that were open.
  std::vector<WindowId> clear();

 private:
  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowRecord> windows_;
  mutable std::mutex webviews_mutex_;
  std::map<std::string, WebviewRecord> webviews_;
};

}  // namespace quarnel::bridge
