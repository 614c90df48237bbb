#pragma once
// What a command group may ask of the application it lives in: scripts in a
// page, work on the main thread, the event bridge, the channel queue, and the
// end of the run. Groups see this and nothing else of the application.

#include <expected>
#include <memory>
#include <string>

#include "bridge/channel.hpp"
#include "bridge/events.hpp"
#include "window/error.hpp"
#include "window/platform/main_thread.hpp"

namespace quarnel::app {

class GroupHost {
 public:
  // Evaluates a script in a webview's page, from any thread.
  virtual std::expected<void, std::string> evaluate_script(const std::string& webview,
                                                           std::string script) = 0;
  // Runs a task on the main thread: at once when called there, otherwise
  // queued. Fails with "the event loop has been closed" after the loop ended.
  virtual std::expected<void, window::Error> run_on_main_thread(platform::Task task) = 0;
  // Events to and from pages: emit, emit to a target, native listeners.
  virtual bridge::EventBridge& events() = 0;
  // Where large channel messages wait for the page to fetch them.
  virtual std::shared_ptr<bridge::ChannelDataQueue> channel_queue() const = 0;
  // Queues an exit request carrying a status.
  virtual std::expected<void, window::Error> request_exit(int code) = 0;
  // Ends the loop at once: no close or exit request first.
  virtual void quit() = 0;

 protected:
  ~GroupHost() = default;
};

}  // namespace quarnel::app
