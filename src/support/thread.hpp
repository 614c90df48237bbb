#pragma once
// A thread with a chosen name and stack size whose result (or panic) comes
// back through the join, used to build the application context off the main
// thread with a known stack budget.

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarnel {

// An operating-system error as returned by thread creation.
struct OsError {
  int code = 0;
  // Debug form, e.g. `Os { code: 11, message: "Resource temporarily unavailable" }`.
  std::string debug() const;
};

// What joining a thread gives: the value, or the fact that the body panicked.
struct ThreadPanicked {};

namespace detail {
struct ThreadState {
  std::string name;
  std::function<void()> body;
};
void* thread_trampoline(void* state);
// Creates the pthread; `create` is replaceable so tests can make it fail.
using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
std::expected<pthread_t, OsError> start_thread(std::size_t stack_size, std::unique_ptr<ThreadState> state,
                                               CreateFn create);
}  // namespace detail

template <typename T>
class JoinHandle {
 public:
  JoinHandle(pthread_t thread, std::shared_ptr<std::optional<T>> slot)
      : thread_(thread), slot_(std::move(slot)) {}
  JoinHandle(JoinHandle&& other) noexcept
      : thread_(other.thread_),
        slot_(std::move(other.slot_)),
        joinable_(std::exchange(other.joinable_, false)) {}
  JoinHandle& operator=(JoinHandle&&) = delete;
  // A handle dropped without join() lets its thread run on by itself: the
  // thread's resources go when it ends instead of staying until the process
  // does.
  ~JoinHandle() {
    if (joinable_) pthread_detach(thread_);
  }

  // Waits for the thread; the result is moved out, or ThreadPanicked when the
  // body ended by a panic (its report has been written already). Once only.
  std::expected<T, ThreadPanicked> join() {
    joinable_ = false;
    pthread_join(thread_, nullptr);
    if (!slot_->has_value()) return std::unexpected(ThreadPanicked{});
    return std::move(**slot_);
  }

 private:
  pthread_t thread_;
  std::shared_ptr<std::optional<T>> slot_;
  bool joinable_ = true;
};

template <typename T, typename F>
std::expected<JoinHandle<T>, OsError> spawn_thread(const std::string& name, std::size_t stack_size, F&& body,
                                                   detail::CreateFn create = &pthread_create) {
  auto slot = std::make_shared<std::optional<T>>();
  auto state = std::make_unique<detail::ThreadState>();
  state->name = name;
  state->body = [slot, fn = std::forward<F>(body)]() mutable { slot->emplace(fn()); };
  auto thread = detail::start_thread(stack_size, std::move(state), create);
  if (!thread) return std::unexpected(thread.error());
  return JoinHandle<T>(*thread, std::move(slot));
}

}  // namespace quarnel
