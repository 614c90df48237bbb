#include "bridge/registry.hpp"

namespace quarnel::bridge {

void Registry::add(WindowRecord window, WebviewRecord webview) {
  {
    std::lock_guard lock(windows_mutex_);
    windows_[window.label] = std::move(window);
  }
  std::lock_guard lock(webviews_mutex_);
  webviews_[webview.label] = std::move(webview);
}

std::optional<WindowRecord> Registry::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<WebviewRecord> Registry::webview(const std::string& label) const {
  std::lock_guard lock(webviews_mutex_);
  const auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

std::optional<WebviewRecord> Registry::webview_by_id(WebviewId id) const {
  std::lock_guard lock(webviews_mutex_);
  for (const auto& [label, record] : webviews_)
    if (record.id == id) return record;
  return std::nullopt;
}

std::optional<std::string> Registry::window_label(WindowId id) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, record] : windows_)
    if (record.id == id) return label;
  return std::nullopt;
}

std::vector<std::string> Registry::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}

std::vector<std::pair<std::string, WebviewId>> Registry::webview_ids() const {
  std::lock_guard lock(webviews_mutex_);
  std::vector<std::pair<std::string, WebviewId>> ids;
  ids.reserve(webviews_.size());
  for (const auto& [label, record] : webviews_) ids.emplace_back(label, record.id);
  return ids;
}

Registry::Removed Registry::remove_window(const std::string& label) {
  Removed removed;
  std::lock_guard lock(windows_mutex_);
  if (const auto it = windows_.find(label); it != windows_.end()) {
    removed.webviews = std::move(it->second.webviews);
    windows_.erase(it);
  }
  removed.last = windows_.empty();
  std::lock_guard webviews_lock(webviews_mutex_);
  for (const auto& webview : removed.webviews) webviews_.erase(webview);
  return removed;
}

std::vector<WindowId> Registry::clear() {
  std::vector<WindowId> open;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, record] : windows_) open.push_back(record.id);
    windows_.clear();
  }
  std::lock_guard lock(webviews_mutex_);
  webviews_.clear();
  return open;
}

}  // namespace quarnel::bridge
