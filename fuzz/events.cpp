// Event names and targets as a page hands them to the `event` group's
// commands, and the scripts built from them.
//
// Input: an event name on the first line, a JSON target ({"kind": ...,
// "label": ...}) after it.

#include "bridge/events.hpp"

#include <string>
#include <vector>

#include "bridge/registry.hpp"
#include "fuzz_input.hpp"
#include "support/json_text.hpp"
#include "support/url.hpp"

using namespace quarnel;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string name(input.line());
  const std::string target_text(input.rest());

  // A name read as an argument obeys the same rule as the check.
  const bool valid = bridge::is_valid_event_name(name);
  try {
    const auto read = json(name).get<bridge::EventName>();
    QUARNEL_FUZZ_CHECK(valid && read.value == name);
  } catch (const json::exception&) {
    QUARNEL_FUZZ_CHECK(!valid);
  }
  (void)bridge::invalid_emit_name_message(name);

  bridge::EventTarget target = bridge::EventTarget::any();
  if (const auto value = support::parse_json(target_text)) {
    try {
      target = value->get<bridge::EventTarget>();
      // What is written reads back the same.
      QUARNEL_FUZZ_CHECK(json(target).get<bridge::EventTarget>() == target);
    } catch (const json::exception&) {
    }
  }
  (void)bridge::reaches(target, target);
  (void)bridge::reaches(bridge::EventTarget::any(), target);

  // The page and native sides, with the fuzzed name and target.
  std::vector<std::string> scripts;
  bridge::Registry webviews;
  webviews.add({"main", 1, {"main"}}, {"main", "main", 1, *support::Url::parse("https://app.test/")});
  bridge::EventBridge events(
      webviews, [&scripts](bridge::WebviewId, std::string script) -> std::expected<void, std::string> {
        scripts.push_back(std::move(script));
        return {};
      });
  int heard = 0;
  events.listen_native(name, target, [&](const bridge::Event&) { ++heard; });
  const auto id = events.listen("main", name, target, 7);
  QUARNEL_FUZZ_CHECK(id.has_value());
  (void)events.emit_to(target, name, json(target_text));
  (void)events.emit(name, json::array({name, target_text}));
  (void)events.has_listener(name, [](const bridge::EventTarget&) { return true; });
  events.unlisten(name, *id);
  return 0;
}
