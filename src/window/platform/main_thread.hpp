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
    virtual bool is_current() const = 0;
  };

  // A handle to no loop: every post fails as after the loop.
  MainThread() = default;
  explicit MainThread(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  std::expected<void, window::Error> post(Task task) const;
  // Whether the calling thread is the main thread.
  bool is_current() const;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace quarnel::platform
