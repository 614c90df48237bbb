// The `event` group's commands: a page's listeners, and its emits to other
// pages and native listeners, through the application's event bridge.

#include "app/command_group.hpp"
#include "bridge/arguments.hpp"
#include "bridge/events.hpp"

namespace quarnel::app {

EventGroup::EventGroup(std::vector<std::string> commands, std::optional<bridge::PageScript> script,
                       std::shared_ptr<bridge::EventBridge> events)
    : NamedGroup("event", std::move(commands), std::move(script)), events_(std::move(events)) {}

namespace {

using bridge::argument;
using bridge::EventName;
using bridge::EventTarget;
using nlohmann::json;

// Answers with the failure when there is one.
template <typename T>
bool failed(bridge::Resolver& resolver, const std::expected<T, std::string>& result) {
  // True means the invocation has already been answered, so the caller must not touch the resolver
  // again.
  if (result) return false;
  resolver.reject(result.error());
  return true;
}

}  // namespace

// Each branch reads its arguments one by one and stops at the first that fails, so a call gets one
// answer. The result says whether the command is known, not whether it worked: a rejected "listen"
// still returns true.
bool EventGroup::handle(bridge::Invocation& inv) {
  const std::string_view command = inv.command;
  auto& events = *events_;
  // The bodies queue their scripts for the main thread and never wait, so
  // they run right here on whatever thread dispatched them.
  if (command == "listen") {
    auto event = argument<EventName>(command, inv.body, "event");
    if (failed(inv.resolver, event)) return true;
    auto target = argument<EventTarget>(command, inv.body, "target");
    if (failed(inv.resolver, target)) return true;
    auto handler = argument<std::uint32_t>(command, inv.body, "handler");
    if (failed(inv.resolver, handler)) return true;
    // The listener is registered under the calling webview's label, while target comes from the
    // page's arguments. The id sent back is what the page later passes as eventId to "unlisten".
    const auto id = events.listen(inv.webview_label, event->value, *target, *handler);
    if (!failed(inv.resolver, id)) inv.resolver.resolve(*id);
  } else if (command == "unlisten") {
    auto event = argument<EventName>(command, inv.body, "event");
    if (failed(inv.resolver, event)) return true;
    auto id = argument<bridge::EventId>(command, inv.body, "eventId");
    if (failed(inv.resolver, id)) return true;
    // Removal takes the event name as well as the id.
    events.unlisten(event->value, *id);
    inv.resolver.resolve(nullptr);
  } else if (command == "emit") {
    auto event = argument<EventName>(command, inv.body, "event");
    if (failed(inv.resolver, event)) return true;
    auto payload = argument<std::optional<json>>(command, inv.body, "payload");
    if (failed(inv.resolver, payload)) return true;
    // A payload that holds no value goes out as JSON null.
    const auto sent = events.emit(event->value, payload->value_or(nullptr));
    if (!failed(inv.resolver, sent)) inv.resolver.resolve(nullptr);
  } else if (command == "emit_to") {
    // The target is read before the event here, so if both are malformed the page hears about the
    // target.
    auto target = argument<EventTarget>(command, inv.body, "target");
    if (failed(inv.resolver, target)) return true;
    auto event = argument<EventName>(command, inv.body, "event");
    if (failed(inv.resolver, event)) return true;
    auto payload = argument<std::optional<json>>(command, inv.body, "payload");
    if (failed(inv.resolver, payload)) return true;
    const auto sent = events.emit_to(*target, event->value, payload->value_or(nullptr));
    if (!failed(inv.resolver, sent)) inv.resolver.resolve(nullptr);
  } else {
    // Other names fall to the base class: false for one missing from the command list, a rejection
    // for one that is listed.
    return NamedGroup::handle(inv);
  }
  return true;
}

}  // namespace quarnel::app
