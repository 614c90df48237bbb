#pragma once
// A platform without a toolkit: windows are records, the loop is a queue. It
// lets the lifecycle be tested without a display.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "window/platform/platform.hpp"

namespace quarnel::testing {

class FakePlatform : public platform::Platform {
 public:
  struct Window {
    platform::NativeWindowOptions options;
    bool destroyed = false;
  };

  // What the platform was asked for; shared so that a test can read it after
  // the application (which owns the platform) is gone.
  struct Record {
    std::vector<Window> windows;
    std::vector<platform::NativeWebviewOptions> webviews;
    // Each installed menu, with whether it was installed on the main thread.
    std::vector<std::pair<window::menu::Menu, bool>> menus;
    // What was loaded into webviews after they were made, and the
    // program's own pages shown in them.
    std::vector<std::pair<platform::WebviewId, std::string>> loads, local_pages;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::vector<Window>& windows = record->windows;
  std::vector<platform::NativeWebviewOptions>& webviews = record->webviews;
  double bar_height = 0;
  std::optional<window::Monitor> monitor = window::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
  platform::PlatformEvents* events = nullptr;
  bool fail_window = false;

  int run(platform::PlatformEvents& e) override {
    events = &e;
    e.on_ready();
    // Drain the queue; a loop with nothing left to do and no stop would hang
    // a real program, so after a grace period for other threads' posts it
    // ends the test run with a marker status instead.
    while (!stopped_) {
      auto task = queue_->take();
      if (!task) break;
      (*task)();
    }
    queue_->close();
    return stopped_ ? status_ : -1;
  }
  void stop(int status) override {
    stopped_ = true;
    status_ = status;
  }
  platform::MainThread main_thread() override { return platform::MainThread(queue_); }
  std::optional<window::Monitor> primary_monitor() override { return monitor; }
  std::optional<window::Monitor> monitor_at(window::LogicalPosition) override { return monitor; }
  std::expected<void, platform::Error> set_menu(const window::menu::Menu& menu) override {
    record->menus.emplace_back(menu, queue_->is_current());
    return {};
  }
  double menu_bar_height() override { return bar_height; }
  std::expected<platform::WindowId, platform::Error> create_window(
      const platform::NativeWindowOptions& o) override {
    if (fail_window) return std::unexpected(window::make_error(window::ErrorKind::CreateWindow));
    windows.push_back({o});
    return windows.size();
  }
  std::expected<platform::WebviewId, platform::Error> create_webview(
      platform::WindowId, platform::NativeWebviewOptions o) override {
    webviews.push_back(std::move(o));
    return webviews.size();
  }
  // The close button: the core hears of it and decides.
  void close_window(platform::WindowId id) override {
    events->on_window_event(id, platform::CloseRequested{});
  }
  void destroy_window(platform::WindowId id) override {
    if (windows[id - 1].destroyed) return;
    windows[id - 1].destroyed = true;
    events->on_window_event(id, platform::Destroyed{});
  }
  void evaluate_script(platform::WebviewId, std::string) override {}
  void load_url(platform::WebviewId id, const std::string& url) override {
    record->loads.emplace_back(id, url);
  }
  void show_local_page(platform::WebviewId id, const std::string& html) override {
    record->local_pages.emplace_back(id, html);
  }
  std::string webview_url(platform::WebviewId id) override { return webviews[id - 1].url; }

 private:
  class Queue final : public platform::MainThread::Queue {
   public:
    std::expected<void, platform::Error> post(platform::Task task) override {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(window::make_error(window::ErrorKind::EventLoopClosed));
      tasks_.push_back(std::move(task));
      posted_.notify_one();
      return {};
    }
    bool is_current() const override { return std::this_thread::get_id() == main_; }
    std::optional<platform::Task> take() {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, std::chrono::seconds(2), [&] { return !tasks_.empty(); }))
        return std::nullopt;
      platform::Task task = std::move(tasks_.front());
      tasks_.pop_front();
      return task;
    }
    void close() {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }

   private:
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<platform::Task> tasks_;
    bool closed_ = false;
  };

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  bool stopped_ = false;
  int status_ = 0;
};

}  // namespace quarnel::testing
