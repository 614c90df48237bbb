#pragma once
// The one way to reach the main thread. The platform owns the queue behind it
// and hands out copies of this handle; any thread may post through one, for as
// long as the loop runs. Handles may outlive the loop, the platform and the
// application: once the loop has ended every post fails with "the event loop
// has been closed" instead of touching freed objects.

#include <expected>
#include <functional>
#include <memory>

#include "window/error.hpp"

namespace quarnel::platform {

using Task = std::move_only_function<void()>;

class MainThread {
 public:
  // What a backend implements: a queue that the main loop drains.
  class Queue {
   public:
    virtual ~Queue() = default;
    // Queues a task and wakes the loop; never runs it at once, even on the
    // main thread, so tasks run in the order they were posted.
    virtual std::expected<void, window::Error> post(Task task) = 0;
    // Runs a task at once when called on the main thread with nothing posted
    // still waiting (so nothing posted earlier is overtaken); posts it
    // otherwise. A queue that cannot tell always posts.
    virtual std::expected<void, window::Error> run_or_post(Task task) { return post(std::move(task)); }
    virtual bool is_current() const = 0;
  };

  // A handle to no loop: every post fails as after the loop.
  MainThread() = default;
  explicit MainThread(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  std::expected<void, window::Error> post(Task task) const;
  // As post, but at once where that keeps the order (see Queue::run_or_post):
  // spares a trip through the loop for work that is due now.
  std::expected<void, window::Error> run_or_post(Task task) const;
  // Whether the calling thread is the main thread.
  bool is_current() const;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace quarnel::platform
