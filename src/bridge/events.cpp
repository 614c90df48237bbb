#include "bridge/events.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "bridge/js_escape.hpp"
#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace quarnel::bridge {

using nlohmann::json;

// ---- Names ----

bool is_valid_event_name(std::string_view name) {
  // Invalid UTF-8 is refused before decoding, so the loop sees real code points. An empty name
  // passes, as the loop then has nothing to refuse.
  if (!support::is_valid_utf8(name)) return false;
  for (const char32_t c : support::decode_utf8(name)) {
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    const auto cp = static_cast<UChar32>(c);
    // Unicode properties decide, not ASCII ranges: "é" is alphabetic and "½" has a numeric type,
    // so both pass, while a space, a dot or a quote fails.
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) continue;
    if (u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE) continue;
    return false;
  }
  return true;
}

std::string invalid_emit_name_message(std::string_view name) {
  return fmt::format("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}", name);
}

namespace {

// Throwing is how a from_json function reports failure to get<T>(); detail::convert catches it and
// turns it into an error value.
[[noreturn]] void reject(const std::string& message) {
  throw json::other_error::create(501, message, nullptr);
}

// One table serves both directions, so parsing and writing a kind cannot disagree. A new kind
// needs an entry here, or kind_name would write it as "Any".
constexpr std::array<std::pair<EventTarget::Kind, std::string_view>, 6> kKinds = {{
    {EventTarget::Kind::Any, "Any"},
    {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},
    {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
}};

bool labelled(EventTarget::Kind kind) {
  return kind != EventTarget::Kind::Any && kind != EventTarget::Kind::App;
}

std::string_view kind_name(EventTarget::Kind kind) {
  for (const auto& [k, name] : kKinds)
    if (k == kind) return name;
  return "Any";
}

std::string type_name(const json& value) { return value.type_name(); }

}  // namespace

void from_json(const json& value, EventName& name) {
  if (!value.is_string()) reject("invalid type: " + type_name(value) + ", expected a string");
  const auto& text = value.get_ref<const std::string&>();
  if (!is_valid_event_name(text)) reject(std::string(kInvalidEventNameMessage));
  name.value = text;
}

// ---- Targets ----

void from_json(const json& value, EventTarget& target) {
  // find() on a non-object just returns end(), so without this check a wrong type would be
  // reported as a missing field.
  if (!value.is_object()) reject("invalid type: " + type_name(value) + ", expected an event target object");
  const auto kind = value.find("kind");
  if (kind == value.end()) reject("missing field `kind`");
  if (!kind->is_string()) reject("invalid type: " + type_name(*kind) + ", expected a string");
  const auto& kind_text = kind->get_ref<const std::string&>();
  const auto found = std::ranges::find(kKinds, kind_text, [](const auto& k) { return k.second; });
  if (found == kKinds.end())
    reject(
        fmt::format("unknown variant `{}`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                    "`WebviewWindow`",
                    kind_text));
  target.kind = found->first;
  // The target passed in may still hold an old label. Any and App return right after this, so a
  // label given with them is ignored rather than refused.
  target.label.clear();
  if (!labelled(target.kind)) return;
  const auto label = value.find("label");
  if (label == value.end()) reject("missing field `label`");
  if (!label->is_string()) reject("invalid type: " + type_name(*label) + ", expected a string");
  target.label = label->get<std::string>();
}

void to_json(json& value, const EventTarget& target) {
  // A window target labelled main becomes {"kind":"Window","label":"main"}, while an App target
  // has only its kind.
  value = json{{"kind", kind_name(target.kind)}};
  if (labelled(target.kind)) value["label"] = target.label;
}

bool reaches(const EventTarget& emitted, const EventTarget& listener) {
  using Kind = EventTarget::Kind;
  // A plain emit, and a listener of everything.
  if (emitted.kind == Kind::Any || listener.kind == Kind::Any) return true;
  // App matches only App once Any is ruled out, and labels play no part in that.
  if (emitted.kind == Kind::App || listener.kind == Kind::App) return emitted.kind == listener.kind;
  // Both are labelled from here on.
  if (emitted.label != listener.label) return false;
  // With equal labels, AnyLabel on either side bridges the kinds: AnyLabel "main" reaches a
  // Webview "main" listener, but Window "main" does not.
  return emitted.kind == Kind::AnyLabel || listener.kind == Kind::AnyLabel || emitted.kind == listener.kind;
}

// ---- Scripts ----

std::string listen_script(std::string_view event, const EventTarget& target, std::uint32_t handler,
                          EventId id) {
  // Entries are configurable and not writable, as the page's own registry
  // code expects; the registry and each name's entry have no prototype, so
  // no name can clash with an inherited member.
  const std::string registry = json_literal(json(std::string(kListenerRegistry)));
  const std::string name = json_literal(json(std::string(event)));
  return fmt::format(
      "(function () {{\n"
      "  if (window[{0}] === undefined) {{\n"
      "    Object.defineProperty(window, {0}, {{ value: Object.create(null), configurable: true }});\n"
      "  }}\n"
      "  const registry = window[{0}];\n"
      "  if (registry[{1}] === undefined) {{\n"
      "    Object.defineProperty(registry, {1}, {{ value: Object.create(null), configurable: true }});\n"
      "  }}\n"
      "  Object.defineProperty(registry[{1}], {2}, {{\n"
      "    value: {{ target: {3}, handlerId: {4} }},\n"
      "    configurable: true,\n"
      "  }});\n"
      "}})()",
      registry, name, id, json_literal(json(target)), handler);
}

// The event name goes between single quotes unescaped, so it must have passed is_valid_event_name,
// which excludes quotes, backslashes and line breaks. Ids 3 and 7 are passed as [3,7], and a page
// without the delivery function does nothing.
std::string emit_script(std::string_view event, std::string_view payload, const std::vector<EventId>& ids) {
  return fmt::format(
      "(function () {{ const fn = window['{}']; fn && fn({{event: '{}', payload: {}}}, {}) }})()",
      kDeliveryFunction, event, json_expression(payload), json(ids).dump());
}

// ---- The bridge ----

EventBridge::EventBridge(const Registry& webviews, ScriptSink pages)
    : webviews_(&webviews), pages_(std::move(pages)) {}

void EventBridge::close() {
  std::unique_lock lock(host_mutex_);
  webviews_ = nullptr;
  pages_ = nullptr;
}

namespace {
constexpr std::string_view kClosed = "the event loop has been closed";
}

std::expected<EventId, std::string> EventBridge::listen(const std::string& webview, const std::string& event,
                                                        const EventTarget& target, std::uint32_t handler) {
  std::shared_lock use(host_mutex_);
  if (!webviews_) return std::unexpected(std::string(kClosed));
  const EventId id = next_id();
  // A webview that has gone has no page to tell; its record goes with it.
  if (const auto record = webviews_->webview(webview)) {
    if (auto ok = pages_(record->id, listen_script(event, target, handler, id)); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  std::lock_guard lock(record_mutex_);
  record_[webview][event].insert({target, id});
  return id;
}

void EventBridge::unlisten(const std::string& event, EventId id) {
  std::lock_guard lock(record_mutex_);
  // The caller gives no webview, so each one is searched. Only the record changes here; no script
  // is sent to the page.
  for (auto webview = record_.begin(); webview != record_.end();) {
    auto& names = webview->second;
    if (const auto listeners = names.find(event); listeners != names.end()) {
      std::erase_if(listeners->second, [id](const Listener& l) { return l.id == id; });
      // Emptied levels are removed, first the event name and then the webview, so the record does
      // not grow with dead entries.
      if (listeners->second.empty()) names.erase(listeners);
    }
    // erase() already returns the next position, which is why the loop header has no increment.
    webview = names.empty() ? record_.erase(webview) : std::next(webview);
  }
}

void EventBridge::forget_webview(const std::string& webview) {
  std::lock_guard lock(record_mutex_);
  record_.erase(webview);
}

std::expected<void, std::string> EventBridge::emit(const std::string& event, const json& payload) {
  return emit_filter(event, payload, [](const EventTarget&) { return true; });
}

std::expected<void, std::string> EventBridge::emit_to(const EventTarget& target, const std::string& event,
                                                      const json& payload) {
  // Any reaches every listener, so the plain emit gives the same result without comparing targets.
  if (target.kind == EventTarget::Kind::Any) return emit(event, payload);
  return emit_filter(event, payload,
                     [&target](const EventTarget& listener) { return reaches(target, listener); });
}

std::expected<void, std::string> EventBridge::emit_filter(const std::string& event, const json& payload,
                                                          const TargetFilter& filter) {
  if (!is_valid_event_name(event)) return std::unexpected(invalid_emit_name_message(event));
  return deliver(event, payload, filter);
}

std::expected<void, std::string> EventBridge::deliver(const std::string& event, const json& payload,
                                                      const TargetFilter& filter) {
  // The host stays usable until this delivery is done with it: close() waits.
  std::shared_lock use(host_mutex_);
  if (!webviews_) return std::unexpected(std::string(kClosed));
  // Serialised once, whatever the number of webviews and listeners.
  const std::string text = support::dump_json(payload);

  // The webviews that exist now, then their listeners, each under its own
  // lock and neither while a script is queued.
  const auto webviews = webviews_->webview_ids();
  std::vector<std::pair<WebviewId, std::vector<EventId>>> deliveries;
  {
    std::lock_guard lock(record_mutex_);
    for (const auto& [webview, webview_id] : webviews) {
      const auto names = record_.find(webview);
      if (names == record_.end()) continue;
      const auto listeners = names->second.find(event);
      if (listeners == names->second.end()) continue;
      std::vector<EventId> ids;
      for (const auto& listener : listeners->second)
        if (filter(listener.target)) ids.push_back(listener.id);
      if (!ids.empty()) deliveries.emplace_back(webview_id, std::move(ids));
    }
  }
  for (const auto& [webview, ids] : deliveries) {
    if (auto ok = pages_(webview, emit_script(event, text, ids)); !ok) return ok;
  }
  use.unlock();

  std::vector<std::pair<EventId, NativeListener>> natives;
  {
    std::lock_guard lock(native_mutex_);
    for (const auto& entry : native_)
      if (entry.event == event && filter(entry.target)) natives.emplace_back(entry.id, entry.listener);
  }
  for (const auto& [id, listener] : natives) listener(Event{event, text, id});
  return {};
}

bool EventBridge::has_listener(const std::string& event, const TargetFilter& filter) const {
  // Only page listeners are consulted; a native listener alone gives false.
  std::lock_guard lock(record_mutex_);
  for (const auto& [webview, names] : record_) {
    const auto listeners = names.find(event);
    if (listeners == names.end()) continue;
    if (std::ranges::any_of(listeners->second, [&](const Listener& l) { return filter(l.target); }))
      return true;
  }
  return false;
}

EventId EventBridge::listen_native(const std::string& event, const EventTarget& target,
                                   NativeListener listener) {
  // Native and page listeners draw ids from the same next_id(). The host is not checked, so
  // registering works after close(), but deliver then returns before reaching the native list.
  const EventId id = next_id();
  std::lock_guard lock(native_mutex_);
  native_.push_back({event, target, id, std::move(listener)});
  return id;
}

void EventBridge::unlisten_native(EventId id) {
  std::lock_guard lock(native_mutex_);
  // An unknown id matches nothing and is ignored.
  std::erase_if(native_, [id](const NativeEntry& e) { return e.id == id; });
}

}  // namespace quarnel::bridge
