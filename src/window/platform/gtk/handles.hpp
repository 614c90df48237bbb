#pragma once
// Owning handles for the toolkit's C objects, so that every reference, string,
// error and signal connection is released exactly once, early returns
// included. The rest of the backend frees nothing by hand.

#include <gio/gio.h>
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <source_location>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/panic.hpp"

namespace quarnel::platform {

// One reference to a GObject. Whether a pointer's reference is taken over or
// added is said at the call site: `adopt` for a "transfer full" result, `ref`
// for a borrowed pointer that must be kept.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* owned) { return GObjectPtr(owned); }
  static GObjectPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_) g_object_unref(ptr_);
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Gives the reference up without dropping it (it is then never released).
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }

 private:
  explicit GObjectPtr(T* ptr) : ptr_(ptr) {}
  T* ptr_ = nullptr;
};

namespace detail {
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
inline void free_strv(char** strv) { g_strfreev(strv); }
inline void free_error(GError* error) { g_error_free(error); }
}  // namespace detail

// A string to g_free.
using GCharPtr = std::unique_ptr<char, detail::Deleter<g_free>>;
// A NULL-terminated string array to g_strfreev.
using GStrvPtr = std::unique_ptr<char*, detail::Deleter<detail::free_strv>>;
using GErrorPtr = std::unique_ptr<GError, detail::Deleter<detail::free_error>>;
using GBytesPtr = std::unique_ptr<GBytes, detail::Deleter<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, detail::Deleter<g_variant_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, detail::Deleter<g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, detail::Deleter<g_source_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, detail::Deleter<webkit_user_script_unref>>;
using ProxySettingsPtr =
    std::unique_ptr<WebKitNetworkProxySettings, detail::Deleter<webkit_network_proxy_settings_free>>;

inline GErrorPtr make_gerror(GQuark domain, int code, const char* message) {
  return GErrorPtr(g_error_new_literal(domain, code, message));
}

// A signal handler connected for as long as this value lives: it keeps the
// instance alive and disconnects the handler when it goes, so a handler can
// never run with user data that has been freed.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(GObject* instance, gulong id) : instance_(GObjectPtr<GObject>::ref(instance)), id_(id) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection other) noexcept {
    std::swap(instance_, other.instance_);
    std::swap(id_, other.id_);
    return *this;
  }
  ~SignalConnection() {
    if (id_ != 0 && instance_) g_signal_handler_disconnect(instance_.get(), id_);
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// A source attached to the default main context (a timeout, a signal
// watch) for as long as this value lives; 0 holds none.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  ~SourceId() {
    if (id_ != 0) g_source_remove(id_);
  }
  explicit operator bool() const { return id_ != 0; }
  // For a source that has removed itself (its callback returned
  // G_SOURCE_REMOVE): forgets it without removing it again.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

namespace detail {
template <typename F>
struct HandlerTraits;
template <typename R, typename... A>
struct HandlerTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// Checks a handler against the signal it is connected to: the parameter count
// and whether it returns a value. A mismatch is a programming fault that
// would otherwise read garbage from the stack, so it panics at once.
template <typename Handler>
void check_signal(GObject* instance, const char* signal, std::source_location where) {
  using Traits = HandlerTraits<Handler>;
  guint id = 0;
  GQuark detail = 0;
  if (!g_signal_parse_name(signal, G_OBJECT_TYPE(instance), &id, &detail, TRUE))
    panic(std::string("no signal ") + signal + " on " + G_OBJECT_TYPE_NAME(instance), where);
  GSignalQuery query;
  g_signal_query(id, &query);
  if (query.n_params + 2 != Traits::arity)
    panic(std::string("handler of ") + signal + " takes the wrong number of parameters", where);
  if ((query.return_type == G_TYPE_NONE) != std::is_void_v<typename Traits::Result>)
    panic(std::string("handler of ") + signal + " has the wrong return type", where);
}

// Connects after checking `handler`: its first parameter must be the
// instance's type and its last `Last` (the data's type), which the compiler
// checks; the parameter count and the return type are checked against the
// signal itself.
template <typename Last, typename Instance, typename Handler>
gulong checked_connect(Instance* instance, const char* signal, Handler handler, gpointer data,
                       GClosureNotify destroy, std::source_location where) {
  using Args = typename HandlerTraits<Handler>::Args;
  static_assert(std::tuple_size_v<Args> >= 2, "a handler takes the instance and the user data");
  static_assert(std::is_same_v<std::tuple_element_t<0, Args>, Instance*>,
                "the handler's first parameter must be the instance's type");
  static_assert(std::is_same_v<std::tuple_element_t<std::tuple_size_v<Args> - 1, Args>, Last>,
                "the handler's last parameter must be the user data's type");
  GObject* object = G_OBJECT(instance);
  check_signal<Handler>(object, signal, where);
  return g_signal_connect_data(object, signal, reinterpret_cast<GCallback>(handler), data, destroy,
                               GConnectFlags(0));
}
}  // namespace detail

// Connects `handler` to `signal` of `instance` with `data` as its last
// parameter, checked as detail::checked_connect says. The connection lasts as
// long as the returned value.
template <typename Instance, typename Data, typename Handler>
[[nodiscard]] SignalConnection connect(Instance* instance, const char* signal, Handler handler, Data* data,
                                       std::source_location where = std::source_location::current()) {
  const gulong id = detail::checked_connect<Data*>(instance, signal, handler, data, nullptr, where);
  return SignalConnection(G_OBJECT(instance), id);
}

// The same for a handler that needs no data (it takes a gpointer last) and
// stays for the instance's whole life (a process-wide engine object's, or an
// engine session's).
template <typename Instance, typename Handler>
void connect_for_life(Instance* instance, const char* signal, Handler handler,
                      std::source_location where = std::source_location::current()) {
  detail::checked_connect<gpointer>(instance, signal, handler, nullptr, nullptr, where);
}

// The same for a handler that owns its data: the data lives as long as the
// connection (or the instance) and is deleted with it.
template <typename Instance, typename Data, typename Handler>
void connect_owning(Instance* instance, const char* signal, Handler handler, std::unique_ptr<Data> data,
                    std::source_location where = std::source_location::current()) {
  detail::checked_connect<Data*>(
      instance, signal, handler, data.release(),
      +[](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, where);
}

}  // namespace quarnel::platform
