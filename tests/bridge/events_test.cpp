// The event bridge without a webview: the name rule, the two-way reach table,
// the listener record, the scripts it evaluates and how it fails.

#include "bridge/events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bridge/arguments.hpp"

namespace quarnel::bridge {
namespace {

using nlohmann::json;
using Kind = EventTarget::Kind;

// emit_script puts the name inside a single-quoted JavaScript literal, so a quote or a backslash
// that passed the rule would end or change that literal. Letters and digits of any script are
// accepted, which means that the name has to be decoded as UTF-8 first.
TEST(EventName, RuleAcceptsLettersDigitsAndFourMarks) {
  // One literal is split before "de" because a hex escape takes in as many hex digits as follow,
  // and d and e are hex digits. The last case is the first byte of a two-byte sequence with
  // nothing after it.
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"my-event", true},
      {"bridge://resize", true},
      {"a_b:c/d-e", true},
      {"\xC3\xBCnic\xC3\xB6"
       "de",
       true},                              // ünicöde
      {"\xE6\x95\xB0\xE5\xAD\x97", true},  // 数字
      {"\xD9\xA3", true},                  // ARABIC-INDIC DIGIT THREE
      {"a.b", false},
      {"a b", false},
      {"a'b", false},
      {"a\\b", false},
      {"\xE2\x80\xA8", false},  // LINE SEPARATOR
      {"\xC3", false},          // invalid UTF-8
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_event_name(name), valid) << name;
}

// A bad argument is reported with its key and the command it was meant for, followed by the
// reason. A string that breaks the name rule and a value of the wrong type share the same prefix.
TEST(EventName, ArgumentErrorsNameTheKeyAndTheCommand) {
  const Body ok = json{{"event", "my-event"}};
  EXPECT_EQ(argument<EventName>("listen", ok, "event")->value, "my-event");
  EXPECT_EQ(
      argument<EventName>("listen", Body(json{{"event", "a.b"}}), "event").error(),
      "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, "
      "`-`, `/`, `:` and `_`.");
  EXPECT_THAT(argument<EventName>("emit", Body(json{{"event", 5}}), "event").error(),
              ::testing::StartsWith("invalid args `event` for command `emit`: invalid type: number"));
}

// The label is written only for kinds that have one, so Any is reduced to its kind alone. In
// reading, a missing field, an unknown kind, a label of the wrong type and a value that is not an
// object each give their own message.
TEST(EventTarget, ReadsAndWritesTheWireForm) {
  EXPECT_EQ(json::parse(R"({"kind":"Window","label":"main"})").get<EventTarget>(),
            (EventTarget{Kind::Window, "main"}));
  EXPECT_EQ(json(EventTarget{Kind::AnyLabel, "x"}), json::parse(R"({"kind":"AnyLabel","label":"x"})"));
  EXPECT_EQ(json(EventTarget::any()), json::parse(R"({"kind":"Any"})"));
  const std::pair<const char*, const char*> bad[] = {
      {R"({"kind":"Window"})", "missing field `label`"},
      {R"({"label":"main"})", "missing field `kind`"},
      {R"({"kind":"Everyone"})",
       "unknown variant `Everyone`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
       "`WebviewWindow`"},
      {R"({"kind":"Webview","label":3})", "invalid type: number, expected a string"},
      {R"("Any")", "invalid type: string, expected an event target object"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_EQ(argument<EventTarget>("emit_to", Body(json{{"target", json::parse(text)}}), "target").error(),
              std::string("invalid args `target` for command `emit_to`: ") + message)
        << text;
  }
}

// A target with a label reaches listeners of its own kind with that label, AnyLabel listeners with
// that label, and Any listeners. An emit to Window "main" is therefore heard in columns 0, 2 and 3
// only. An emit to AnyLabel "main" reaches the three window and webview kinds too, but not App.
// The last column, "Main", shows that labels are compared with regard to case.
TEST(EventTarget, ReachTableBothWays) {
  const EventTarget any = EventTarget::any(), app{Kind::App, ""};
  const auto t = [](Kind kind, std::string label = "main") { return EventTarget{kind, std::move(label)}; };
  // Rows: what an emit is aimed at; columns: the listener's own target.
  const std::vector<EventTarget> listeners = {any,
                                              app,
                                              t(Kind::AnyLabel),
                                              t(Kind::Window),
                                              t(Kind::Webview),
                                              t(Kind::WebviewWindow),
                                              t(Kind::Window, "other"),
                                              t(Kind::AnyLabel, "Main")};
  const std::vector<std::pair<EventTarget, std::vector<bool>>> rows = {
      {any, {true, true, true, true, true, true, true, true}},
      {app, {true, true, false, false, false, false, false, false}},
      {t(Kind::AnyLabel), {true, false, true, true, true, true, false, false}},
      {t(Kind::Window), {true, false, true, true, false, false, false, false}},
      {t(Kind::Webview), {true, false, true, false, true, false, false, false}},
      {t(Kind::WebviewWindow), {true, false, true, false, false, true, false, false}},
  };
  for (const auto& [emitted, expected] : rows) {
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      EXPECT_EQ(reaches(emitted, listeners[i]), expected[i])
          << json(emitted).dump() << " -> " << json(listeners[i]).dump();
    }
  }
}

TEST(EventScripts, EmitScriptAsWritten) {
  // The payload is JSON text already and goes into the script as it is. The "fn &&" guard makes
  // the script do nothing in a page that has not set up its listeners function.
  EXPECT_EQ(emit_script("my-event", "5", {3, 1}),
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
            "fn && fn({event: 'my-event', payload: 5}, [3,1]) })()");
  // A page may emit any payload to other webviews: a "__proto__" key goes
  // through JSON.parse, so it stays a member and cannot break the script.
  EXPECT_EQ(emit_script("e", R"({"__proto__":{"x":1}})", {2}),
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
            R"(fn && fn({event: 'e', payload: JSON.parse('{"__proto__":{"x":1}}')}, [2]) })())");
}

// Webviews `main` and `other` with a sink that records what reaches their
// pages and can be told to fail.
struct FakeHost {
  // Pairs of webview label and script, in the order the sink received them.
  std::vector<std::pair<std::string, std::string>> evaluated;
  // While this holds a message, the sink refuses with it and records nothing.
  std::optional<std::string> fail;
  // The bridge is built on this registry, so the tests declare the host before the bridge and it
  // is destroyed after it.
  Registry webviews;

  // The webview ids 1 and 2 have to agree with the sink, which takes 1 for "main" and anything
  // else for "other".
  FakeHost() {
    webviews.add({"main", 1, {"main"}}, {"main", "main", 1, *support::Url::parse("https://app.test/")});
    webviews.add({"other", 2, {"other"}}, {"other", "other", 2, *support::Url::parse("https://app.test/")});
  }
  ScriptSink sink() {
    // Captures the host's address, so the host must stay where it is while the sink is in use.
    return [this](WebviewId webview, std::string script) -> std::expected<void, std::string> {
      if (fail) return std::unexpected(*fail);
      evaluated.emplace_back(webview == 1 ? "main" : "other", std::move(script));
      return {};
    };
  }
  // The ids named by the emit scripts, per webview, in order.
  std::vector<std::pair<std::string, std::string>> emitted_ids() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [webview, script] : evaluated) {
      // Searches from the end because a payload could contain the same characters, while the id
      // list comes last. For ", [3,1]" found at 10, the bracket opens at 12 and closes at 16, so 5
      // characters are taken: "[3,1]".
      const auto at = script.rfind(", [");
      // Skips the scripts that listen evaluates, which do not contain this text.
      if (script.find("const fn =") != std::string::npos)
        out.emplace_back(webview, script.substr(at + 2, script.find(']', at) - at - 1));
    }
    return out;
  }
};

// Listener ids come from one counter shared by the webviews and next_id: next_id takes 0, and the
// three listens get 1, 2 and 3.
TEST(EventBridge, ListenRecordsUnlistenForgetsEmitNamesTheIds) {
  FakeHost fake;
  EventBridge events(fake.webviews, fake.sink());
  EXPECT_EQ(events.next_id(), 0u);
  const auto first = events.listen("main", "my-event", EventTarget::any(), 11);
  const auto second = events.listen("main", "my-event", EventTarget{Kind::Webview, "main"}, 12);
  const auto third = events.listen("other", "my-event", EventTarget{Kind::Window, "other"}, 13);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*third, 3u);
  // Each listen also evaluates a script in its own page, carrying the target and the handler id.
  ASSERT_EQ(fake.evaluated.size(), 3u);
  EXPECT_THAT(fake.evaluated[1].second, ::testing::HasSubstr(R"({"kind":"Webview","label":"main"})"));
  EXPECT_THAT(fake.evaluated[1].second, ::testing::HasSubstr("handlerId: 12"));
  // Cleared so that only the scripts of the emits below remain.
  fake.evaluated.clear();

  ASSERT_TRUE(events.emit("my-event", 5));
  // Reaches listener 1, whose target is Any, but not listener 2, which listens as a Webview. An
  // event without listeners still succeeds and evaluates nothing, so the three emits give three
  // scripts in all: two from the first, as each webview gets one script with its own ids, and one
  // from this.
  ASSERT_TRUE(events.emit_to(EventTarget{Kind::Window, "main"}, "my-event", nullptr));
  ASSERT_TRUE(events.emit("unheard", nullptr));
  EXPECT_EQ(fake.emitted_ids(), (std::vector<std::pair<std::string, std::string>>{
                                    {"main", "[1,2]"}, {"other", "[3]"}, {"main", "[1]"}}));
  EXPECT_THAT(fake.evaluated[0].second, ::testing::HasSubstr("payload: 5}"));
  EXPECT_THAT(fake.evaluated[2].second, ::testing::HasSubstr("payload: null}"));

  fake.evaluated.clear();
  // Removes listener 1 by its id, and the next line removes listener 3 with its webview, so only
  // id 2 is left.
  events.unlisten("my-event", 1);
  events.forget_webview("other");
  ASSERT_TRUE(events.emit("my-event", nullptr));
  EXPECT_EQ(fake.emitted_ids(), (std::vector<std::pair<std::string, std::string>>{{"main", "[2]"}}));
  // The predicate sees each listener's own target. Listener 2 is the Webview one; the Window one
  // went with "other".
  EXPECT_TRUE(events.has_listener("my-event", [](const EventTarget& t) { return t.kind == Kind::Webview; }));
  EXPECT_FALSE(events.has_listener("my-event", [](const EventTarget& t) { return t.kind == Kind::Window; }));
}

TEST(EventBridge, FailuresRecordNothingAndEndTheEmit) {
  FakeHost fake;
  EventBridge events(fake.webviews, fake.sink());
  std::vector<std::string> heard;
  // The native listener stays registered throughout, so the length of heard shows which emits got
  // as far as the native side.
  events.listen_native("my-event", EventTarget::any(),
                       [&](const Event& e) { heard.emplace_back(e.payload); });

  fake.fail = "the webview is gone";
  // The page never got its script, so the listener must not be recorded either. The emit that
  // follows proves it by evaluating nothing.
  EXPECT_EQ(events.listen("main", "my-event", EventTarget::any(), 1).error(), "the webview is gone");
  fake.fail.reset();
  ASSERT_TRUE(events.emit("my-event", json{{"a", 1}}));  // no page listener: only the native one
  EXPECT_TRUE(fake.evaluated.empty());
  // Native listeners receive the payload as serialised JSON text.
  EXPECT_EQ(heard, std::vector<std::string>{R"({"a":1})"});

  // Now a page listener exists, so the emit goes through the failing sink and ends there with the
  // sink's error.
  ASSERT_TRUE(events.listen("main", "my-event", EventTarget::any(), 1));
  fake.fail = "evaluation failed";
  EXPECT_EQ(events.emit("my-event", 2).error(), "evaluation failed");
  EXPECT_EQ(heard.size(), 1u);  // native listeners are not called after a failed delivery

  EXPECT_EQ(events.emit("a.b", nullptr).error(),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: a.b");
  events.close();
  // The sink is still set to fail and a page listener is still recorded, so getting this message
  // shows that the closed state is checked before any delivery.
  EXPECT_EQ(events.emit("my-event", nullptr).error(), "the event loop has been closed");
  EXPECT_EQ(events.listen("main", "x", EventTarget::any(), 1).error(), "the event loop has been closed");
}

// An emit from a worker thread racing the end of the program: close() waits
// for the delivery that is inside the sink, so the registry and what the sink
// reaches (the application) can go as soon as close() returns. Under
// AddressSanitizer a use after that would be a use after free.
TEST(EventBridge, CloseWaitsForADeliveryInsideTheHost) {
  // Held by pointer so that the registry can be destroyed before the bridge that refers to it.
  auto application = std::make_unique<Registry>();
  application->add({"main", 1, {"main"}}, {"main", "main", 1, *support::Url::parse("https://app.test/")});
  // Atomic because the worker sets it inside the sink while the main thread polls it.
  std::atomic<bool> inside{false};
  EventBridge events(*application, [&](WebviewId, std::string) -> std::expected<void, std::string> {
    inside = true;
    // Keeps the delivery inside the sink long enough for close() to be called in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return {};
  });
  ASSERT_TRUE(events.listen("main", "tick", EventTarget::any(), 1));
  // Listen has already gone through the sink and set the flag. Without this reset the wait below
  // would end before the worker had emitted anything.
  inside = false;
  std::thread worker([&] {
    // The sink always succeeds here, so the loop ends only when close() makes emit return an
    // error.
    while (events.emit("tick", nullptr)) {
    }
  });
  while (!inside) std::this_thread::yield();
  events.close();
  // Must come after close(): until that returns, the worker may still be using the registry. Later
  // emits must fail without touching it.
  application.reset();  // the application ends
  worker.join();
  EXPECT_EQ(events.emit("tick", nullptr).error(), "the event loop has been closed");
}

}  // namespace
}  // namespace quarnel::bridge
