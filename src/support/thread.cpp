#include "support/thread.hpp"

#include <fmt/format.h>

#include <cstring>

#include "support/panic.hpp"

namespace quarnel {

std::string OsError::debug() const {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", code, std::strerror(code));
}

namespace detail {

void* thread_trampoline(void* raw) {
  std::unique_ptr<ThreadState> state(static_cast<ThreadState*>(raw));
  // Named from inside, so the name is in place before the body can report
  // anything. Linux keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  try {
    state->body();
  } catch (const Panic&) {
    // The report is already on standard error; the empty result slot tells
    // the joining thread that the body panicked.
  } catch (const std::exception& e) {
    // An escaped exception is a panic too, reported where it surfaced.
    std::fputs(panic_report(current_thread_name(), e.what(), std::source_location::current()).c_str(),
               stderr);
  }
  return nullptr;
}

std::expected<pthread_t, OsError> start_thread(std::size_t stack_size, std::unique_ptr<ThreadState> state,
                                               CreateFn create) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = create(&thread, &attr, &thread_trampoline, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(OsError{rc});
  (void)state.release();  // now owned by the thread
  return thread;
}

}  // namespace detail
}  // namespace quarnel
