#pragma once
// The event bridge: named events with a JSON payload, delivered from the
// native side to page listeners (and to native listeners), and the record of
// which webview listens for what.
//
// A page listens through the `event` group's commands; the bridge keeps a
// native record (webview label -> event name -> (target, id) pairs) and the
// page keeps its own registry of callbacks. An emit evaluates one script per
// webview that holds matching listeners, naming their ids; the page runs the
// ones its registry still knows.
//
// Every operation may be called from any thread: the record has its own lock,
// held only while it is read or changed. The webviews are those of the
// registry, and scripts reach their pages through the platform's script
// sink, which runs them on the main thread without waiting for them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/registry.hpp"
#include "bridge/webview.hpp"

namespace quarnel::bridge {

using EventId = std::uint32_t;

// ---- Names ----------------------------------------------------------------

// Every character a Unicode letter or digit (the alphabetic or numeric
// property), '-', '/', ':' or '_'; the empty name passes. Invalid UTF-8 fails.
bool is_valid_event_name(std::string_view name);

// The page's argument error for a bad name, and a native emit's failure.
inline constexpr std::string_view kInvalidEventNameMessage =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
std::string invalid_emit_name_message(std::string_view name);

// An event name as a command argument: reading one checks the rule.
struct EventName {
  std::string value;
};
void from_json(const nlohmann::json& json, EventName& name);

// ---- Targets ----------------------------------------------------------------

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for AnyLabel, Window, Webview and WebviewWindow

  static EventTarget any() { return {Kind::Any, {}}; }
  bool operator==(const EventTarget&) const = default;
  auto operator<=>(const EventTarget&) const = default;
};

// {"kind": "..."} plus "label" for the four labelled kinds. Reading fails
// with the messages a page sees in its argument error ("missing field
// `label`", "unknown variant `X`, expected one of ...", a type message).
void from_json(const nlohmann::json& json, EventTarget& target);
void to_json(nlohmann::json& json, const EventTarget& target);

// Whether a listener whose own target is `listener` receives an emit aimed at
// `emitted`: the two-way reach table, labels compared byte for byte.
bool reaches(const EventTarget& emitted, const EventTarget& listener);

// ---- Scripts evaluated in a page ----------------------------------------------

// The page's delivery function and listener registry.
inline constexpr std::string_view kDeliveryFunction = "__internal_unstable_listeners_function_id__";
inline constexpr std::string_view kListenerRegistry = "__internal_unstable_listeners_object_id__";

// Records one listener in the page's registry: registry -> name -> id ->
// {target, handlerId}.
std::string listen_script(std::string_view event, const EventTarget& target, std::uint32_t handler,
                          EventId id);
// Runs the listed listeners with {event, payload, id}; `payload` is JSON text,
// written as json_expression writes it.
std::string emit_script(std::string_view event, std::string_view payload, const std::vector<EventId>& ids);

// ---- The bridge ---------------------------------------------------------------

// What a native listener receives.
struct Event {
  std::string_view name;
  std::string_view payload;  // JSON text
  EventId id;                // the native listener's own id
};
using NativeListener = std::function<void(const Event&)>;

class EventBridge {
 public:
  using TargetFilter = std::function<bool(const EventTarget&)>;

  // The webviews are those of `webviews`, which must outlive close(); their
  // pages are reached through `pages`.
  EventBridge(const Registry& webviews, ScriptSink pages);

  // The next id of the application-wide counter (from 0, never reused).
  EventId next_id() { return next_id_.fetch_add(1); }

  // A page listener of `webview`: evaluates the listen script there and, when
  // that succeeds, records it and returns its id. Nothing is recorded on failure.
  std::expected<EventId, std::string> listen(const std::string& webview, const std::string& event,
                                             const EventTarget& target, std::uint32_t handler);
  // Forgets the listener with this id under `event`, in every webview.
  void unlisten(const std::string& event, EventId id);
  // Forgets every listener of a webview that has gone.
  void forget_webview(const std::string& webview);

  // Emits to every listener of the name.
  std::expected<void, std::string> emit(const std::string& event, const nlohmann::json& payload);
  // Emits to the listeners `target` reaches; Any is a plain emit.
  std::expected<void, std::string> emit_to(const EventTarget& target, const std::string& event,
                                           const nlohmann::json& payload);
  // Emits to the listeners whose own target passes `filter`.
  std::expected<void, std::string> emit_filter(const std::string& event, const nlohmann::json& payload,
                                               const TargetFilter& filter);

  // Whether a page listener of the name has a target that passes `filter`.
  bool has_listener(const std::string& event, const TargetFilter& filter) const;

  // Native listeners, called on the emitting thread after the page scripts
  // were queued, filtered by their target the same way.
  EventId listen_native(const std::string& event, const EventTarget& target, NativeListener listener);
  void unlisten_native(EventId id);

  // After this every emit and listen fails with "the event loop has been
  // closed", and neither the registry nor the sink is used again. It waits
  // for the deliveries under way on other threads, so the registry and
  // whatever is behind the sink may go once it returns.
  void close();

 private:
  struct Listener {
    EventTarget target;
    EventId id;
    auto operator<=>(const Listener&) const = default;
  };
  struct NativeEntry {
    std::string event;
    EventTarget target;
    EventId id;
    NativeListener listener;
  };

  std::expected<void, std::string> deliver(const std::string& event, const nlohmann::json& payload,
                                           const TargetFilter& filter);
  std::atomic<EventId> next_id_{0};
  // Held shared for as long as a caller uses the registry or the sink,
  // exclusively by close(), which clears them.
  std::shared_mutex host_mutex_;
  const Registry* webviews_;
  ScriptSink pages_;

  // The native listener record: webview label -> event name -> listeners.
  mutable std::mutex record_mutex_;
  std::map<std::string, std::map<std::string, std::set<Listener>>> record_;
  std::mutex native_mutex_;
  std::vector<NativeEntry> native_;
};

}  // namespace quarnel::bridge
