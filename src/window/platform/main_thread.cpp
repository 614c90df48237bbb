/*
 * Forwards each call to the shared queue, after a null check that lets a handle made without one
 * return EventLoopClosed or false instead of dereferencing a null pointer.
 */
#include "window/platform/main_thread.hpp"

namespace quarnel::platform {

std::expected<void, window::Error> MainThread::post(Task task) const {
  if (!queue_) return std::unexpected(window::make_error(window::ErrorKind::EventLoopClosed));
  return queue_->post(std::move(task));
}

std::expected<void, window::Error> MainThread::run_or_post(Task task) const {
  if (!queue_) return std::unexpected(window::make_error(window::ErrorKind::EventLoopClosed));
  return queue_->run_or_post(std::move(task));
}

bool MainThread::is_current() const { return queue_ && queue_->is_current(); }

}  // namespace quarnel::platform
