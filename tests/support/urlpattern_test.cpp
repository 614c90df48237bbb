#include "support/urlpattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "support/url.hpp"

namespace {

using quarnel::support::Url;
using quarnel::support::UrlPattern;
using quarnel::support::UrlPatternComponentResult;
using quarnel::support::UrlPatternInit;
using quarnel::support::UrlPatternInput;
using quarnel::support::UrlPatternOptions;
using quarnel::support::UrlPatternResult;
using json = nlohmann::json;

constexpr std::array<std::string_view, 8> kComponents = {"protocol", "username", "password", "hostname",
                                                         "port",     "pathname", "search",   "hash"};
constexpr std::array<std::optional<std::string> UrlPatternInit::*, 8> kInitFields = {
    &UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password,
    &UrlPatternInit::hostname, &UrlPatternInit::port,     &UrlPatternInit::pathname,
    &UrlPatternInit::search,   &UrlPatternInit::hash};
constexpr std::array<const std::string& (UrlPattern::*)() const, 8> kPatternGetters = {
    &UrlPattern::protocol, &UrlPattern::username, &UrlPattern::password, &UrlPattern::hostname,
    &UrlPattern::port,     &UrlPattern::pathname, &UrlPattern::search,   &UrlPattern::hash};
constexpr std::array<UrlPatternComponentResult UrlPatternResult::*, 8> kResultFields = {
    &UrlPatternResult::protocol, &UrlPatternResult::username, &UrlPatternResult::password,
    &UrlPatternResult::hostname, &UrlPatternResult::port,     &UrlPatternResult::pathname,
    &UrlPatternResult::search,   &UrlPatternResult::hash};

// The data holds JavaScript strings, some with lone surrogates. A JavaScript API sees
// them as USVStrings, where each lone surrogate is U+FFFD; nlohmann-json refuses them,
// so their escapes are rewritten to \uFFFD before parsing.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto surrogate_at = [&](size_t i, char low, char high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    return std::tolower(static_cast<unsigned char>(text[i + 2])) == 'd' && c >= low && c <= high;
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, '8', 'f')) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);  // any other escape, including "\\\\"
      i += 2;
    }
  }
  return out;
}

json load_cases() {
  std::ifstream file(QUARNEL_TEST_DATA_DIR "/wpt/urlpatterntestdata.json");
  std::stringstream buffer;
  buffer << file.rdbuf();
  return json::parse(replace_lone_surrogate_escapes(buffer.str()));
}

UrlPatternInit init_from_json(const json& object) {
  UrlPatternInit init;
  for (size_t i = 0; i < kComponents.size(); ++i) {
    if (auto it = object.find(kComponents[i]); it != object.end())
      init.*kInitFields[i] = it->get<std::string>();
  }
  if (auto it = object.find("baseURL"); it != object.end()) init.base_url = it->get<std::string>();
  return init;
}

UrlPatternInput input_from_json(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return init_from_json(value);
}

std::string describe(const UrlPatternInput& input) {
  if (const auto* text = std::get_if<std::string>(&input)) return json(*text).dump();
  json object = json::object();
  const auto& init = std::get<UrlPatternInit>(input);
  for (size_t i = 0; i < kComponents.size(); ++i) {
    if (init.*kInitFields[i]) object[std::string(kComponents[i])] = *(init.*kInitFields[i]);
  }
  if (init.base_url) object["baseURL"] = *init.base_url;
  return object.dump();
}

std::string describe(const std::map<std::string, std::optional<std::string>>& groups) {
  json object = json::object();
  for (const auto& [name, value] : groups) object[name] = value ? json(*value) : json(nullptr);
  return object.dump();
}

bool contains(const json& entry, std::string_view list, std::string_view component) {
  if (!entry.contains(list)) return false;
  const json& values = entry[std::string(list)];
  return std::find(values.begin(), values.end(), component) != values.end();
}

// The pattern string expected for a component the case leaves unstated: an empty
// string where the case says so, the init's own value, the base URL's value where the
// pattern inherits it (it names nothing at least as specific), else "*". For a
// constructor string the components it names are those the case states.
std::string default_pattern_string(const json& entry, size_t component) {
  const json& pattern = entry["pattern"];
  const std::string_view name = kComponents[component];
  const bool object = !pattern.empty() && pattern[0].is_object();
  if (contains(entry, "exactly_empty_components", name)) return "";
  if (object && pattern[0].contains(name)) return pattern[0][std::string(name)].get<std::string>();
  std::optional<std::string> base_url;
  if (object && pattern[0].contains("baseURL")) base_url = pattern[0]["baseURL"].get<std::string>();
  if (!object && pattern.size() > 1 && pattern[1].is_string()) base_url = pattern[1].get<std::string>();
  const json& named = object ? pattern[0] : entry.value("expected_obj", json::object());
  if (base_url && name != "username" && name != "password") {
    static constexpr std::array<size_t, 6> kSpecificity = {0, 3, 4, 5, 6, 7};
    const auto rank = std::ranges::find(kSpecificity, component) - kSpecificity.begin();
    const bool named_more_specific = std::any_of(kSpecificity.begin(), kSpecificity.begin() + rank + 1,
                                                 [&](size_t c) { return named.contains(kComponents[c]); });
    if (auto base = Url::parse(*base_url); base && !named_more_specific) {
      switch (component) {
        case 0:
          return base->scheme();
        case 3:
          return base->raw_host().value_or("");
        case 4:
          return base->port_number() ? std::to_string(*base->port_number()) : "";
        case 5:
          return base->raw_path();
        case 6:
          return base->query().value_or("");
        default:
          return base->fragment().value_or("");
      }
    }
  }
  return "*";
}

// Runs one case of urlpatterntestdata.json; returns what went wrong, or "" if nothing.
std::string run_case(const json& entry) {
  std::ostringstream problems;
  const json& pattern_args = entry["pattern"];
  UrlPatternInput input = UrlPatternInit{};
  std::optional<std::string> base_url;
  UrlPatternOptions options;
  for (size_t i = 0; i < pattern_args.size(); ++i) {
    const json& arg = pattern_args[i];
    if (i == 0) {
      input = input_from_json(arg);
    } else if (arg.is_string()) {
      base_url = arg.get<std::string>();
    } else {
      options.ignore_case = arg.value("ignoreCase", false);
    }
  }
  // JavaScript's overloads take the options third only after a base URL string; an
  // options object in second place followed by more is a TypeError of the bindings,
  // which C++'s types rule out. It is reported here as the failed construction.
  const bool binding_error = pattern_args.size() == 3 && !pattern_args[1].is_string();
  auto pattern = binding_error ? std::unexpected(quarnel::support::UrlPatternError{"bindings"})
                               : UrlPattern::create(input, base_url, options);
  const json expected_obj = entry.value("expected_obj", json::object());
  if (expected_obj == "error") {
    if (pattern) problems << "construction succeeded but should fail; ";
    return problems.str();
  }
  if (!pattern) return "construction failed: " + pattern.error().message;

  for (size_t c = 0; c < kComponents.size(); ++c) {
    const std::string name(kComponents[c]);
    const std::string expected = expected_obj.contains(name) ? expected_obj[name].get<std::string>()
                                                             : default_pattern_string(entry, c);
    if (((*pattern).*kPatternGetters[c])() != expected) {
      problems << name << " pattern is " << json(((*pattern).*kPatternGetters[c])()).dump() << ", expected "
               << json(expected).dump() << "; ";
    }
  }
  if (!entry.contains("expected_match")) return problems.str();

  const json& input_args = entry.value("inputs", json::array());
  UrlPatternInput match_input = UrlPatternInit{};
  std::optional<std::string> match_base;
  if (!input_args.empty()) match_input = input_from_json(input_args[0]);
  if (input_args.size() > 1) match_base = input_args[1].get<std::string>();
  const auto tested = pattern->test(match_input, match_base);
  const auto executed = pattern->exec(match_input, match_base);
  const json& expected_match = entry["expected_match"];
  if (expected_match == "error") {
    if (tested || executed) problems << "matching succeeded but should fail; ";
    return problems.str();
  }
  if (!tested || !executed) return problems.str() + "matching failed: " + executed.error().message;
  if (*tested != expected_match.is_object()) problems << "test() returned " << *tested << "; ";
  if (!expected_match.is_object()) {
    if (executed->has_value()) problems << "exec() matched but should not; ";
    return problems.str();
  }
  if (!executed->has_value()) return problems.str() + "exec() did not match";
  const UrlPatternResult& result = **executed;

  const json& expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : input_args;
  std::vector<UrlPatternInput> inputs;
  for (const json& value : expected_inputs) inputs.push_back(input_from_json(value));
  if (result.inputs != inputs) {
    problems << "inputs are";
    for (const auto& value : result.inputs) problems << " " << describe(value);
    problems << "; ";
  }

  for (size_t c = 0; c < kComponents.size(); ++c) {
    const std::string name(kComponents[c]);
    UrlPatternComponentResult expected;
    if (expected_match.contains(name)) {
      expected.input = expected_match[name]["input"].get<std::string>();
      for (const auto& [group, value] : expected_match[name]["groups"].items()) {
        expected.groups[group] = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
      }
    } else if (!contains(entry, "exactly_empty_components", name)) {
      expected.groups["0"] = "";  // an unstated component is a matched "*" on ""
    }
    const UrlPatternComponentResult& actual = result.*kResultFields[c];
    if (actual.input != expected.input || actual.groups != expected.groups) {
      problems << name << " result is " << json(actual.input).dump() << " " << describe(actual.groups)
               << ", expected " << json(expected.input).dump() << " " << describe(expected.groups) << "; ";
    }
  }
  return problems.str();
}

// Cases that cannot pass because of a documented limit of the RE2 translation.
// None at present; an entry is {index, reason}.
constexpr std::array<std::pair<size_t, std::string_view>, 0> kSkippedCases{};

TEST(UrlPatternWpt, AllCasesOfUrlPatternTestData) {
  const json cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  size_t passed = 0;
  size_t failed = 0;
  size_t skipped = 0;
  for (size_t index = 0; index < cases.size(); ++index) {
    const json& entry = cases[index];
    if (std::ranges::any_of(kSkippedCases, [&](const auto& skip) { return skip.first == index; })) {
      ++skipped;
      continue;
    }
    const std::string problems = run_case(entry);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    ADD_FAILURE() << "case " << index << " pattern " << entry["pattern"].dump() << " inputs "
                  << entry.value("inputs", json::array()).dump() << ": " << problems;
  }
  std::cout << "urlpatterntestdata.json: " << passed << " passed, " << failed << " failed, " << skipped
            << " skipped of " << cases.size() << "\n";
  // The cases the file holds at the commit SOURCE.md names: a truncated or
  // empty file must not pass.
  EXPECT_EQ(cases.size(), 369u);
}

// The program's remote-origin allowlist: a page origin (no path; the URL parser gives
// special schemes the pathname "/") is checked against a wildcard subdomain pattern.
TEST(UrlPatternUse, RemoteOriginAllowlist) {
  auto pattern = UrlPattern::create("https://*.example.com/*");
  ASSERT_TRUE(pattern) << pattern.error().message;
  struct Row {
    const char* origin;
    bool allowed;
  };
  for (const Row& row :
       {Row{"https://app.example.com", true}, Row{"https://a.b.example.com", true},
        Row{"https://example.com", false}, Row{"http://app.example.com", false},
        Row{"https://app.example.com:8443", false}, Row{"https://app.example.com.evil.test", false},
        Row{"https://evil-example.com", false}, Row{"not a url", false}}) {
    auto matched = pattern->test(std::string(row.origin));
    ASSERT_TRUE(matched);
    EXPECT_EQ(*matched, row.allowed) << row.origin;
  }
  auto url = Url::parse("https://app.example.com");
  ASSERT_TRUE(url);
  auto result = pattern->exec(*url);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->hostname.groups.at("0"), "app");
  EXPECT_EQ(result->pathname.input, "/");
  ASSERT_EQ(result->inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(result->inputs[0]), "https://app.example.com/");
}

// A regular expression the RE2 translation refuses (support/ecmascript_regexp_test.cpp
// has the cases) fails construction with the translation's message.
TEST(UrlPatternUse, RegularExpressionsRe2CannotExpressAreRefused) {
  struct Row {
    const char* pathname;
    const char* message;
  };
  for (const Row& row :
       {Row{"/(a(?=b))", "regular expression /^(?:\\/(a(?=b)))$/ is not supported: lookahead"},
        Row{"/(a{2,1})", "invalid regular expression /^(?:\\/(a{2,1}))$/"}}) {
    UrlPatternInit init;
    init.pathname = row.pathname;
    auto pattern = UrlPattern::create(init);
    ASSERT_FALSE(pattern) << row.pathname;
    EXPECT_NE(pattern.error().message.find(row.message), std::string::npos)
        << row.pathname << ": " << pattern.error().message;
  }
}

// What the one ECMAScript expression a component becomes would reject is a TypeError
// (support/ecmascript_regexp_test.cpp has the translator's cases): a group name
// written twice because a repeated part writes its regexp twice, and nesting beyond
// the limit, where the group each part is written as counts too.
TEST(UrlPatternUse, RegexpStructureLimits) {
  const auto repeat = [](std::string_view text, int times) {
    std::string s;
    while (times-- > 0) s += text;
    return s;
  };
  constexpr int kLimit = quarnel::support::kMaxRegexpNesting;
  struct Row {
    std::string pathname;
    bool valid;
  };
  // A regexp part is written as a group of its own, around the levels it holds.
  const Row rows[] = {
      {"(" + repeat("(?:", kLimit) + "a" + repeat(")", kLimit) + ")", false},  // one level too many
      {"(" + repeat("(?:", kLimit - 1) + "a" + repeat(")", kLimit - 1) + ")", true},
      {"(" + repeat("[", kLimit - 1) + "a" + repeat("]", kLimit - 1) + ")", true},
      {"/((?<x>a))+", false},
      {"/((?<x>a))*", false},
      {"/((?<x>a))/((?<y>b))?", true},
  };
  for (const Row& row : rows) {
    UrlPatternInit init;
    init.pathname = row.pathname;
    const auto pattern = UrlPattern::create(init);
    EXPECT_EQ(pattern.has_value(), row.valid)
        << row.pathname.substr(0, 40) << " (" << row.pathname.size() << " bytes)";
  }
}

// Group values pair with the expression's capture groups by position, as the
// standard's match result does: a named group inside a custom regexp takes a number
// and so shifts the parts after it.
TEST(UrlPatternUse, GroupValuesAreTakenByPosition) {
  using Groups = std::map<std::string, std::optional<std::string>>;
  struct Row {
    const char* pathname;
    const char* input;
    Groups groups;
  };
  for (const Row& row : {Row{"/((?<x>a))/:y", "/a/foo", Groups{{"0", "a"}, {"y", "a"}}},
                         Row{"/:a((?<x>1))/:b", "/1/zzz", Groups{{"a", "1"}, {"b", "1"}}},
                         Row{"/(a|(?<x>b))/:y", "/a/foo", Groups{{"0", "a"}, {"y", std::nullopt}}},
                         Row{"/:a(\\d+)/:b", "/12/x", Groups{{"a", "12"}, {"b", "x"}}}}) {
    UrlPatternInit init;
    init.pathname = row.pathname;
    const auto pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern) << row.pathname << ": " << pattern.error().message;
    UrlPatternInit input;
    input.pathname = row.input;
    const auto result = pattern->exec(input);
    ASSERT_TRUE(result && *result) << row.pathname;
    EXPECT_EQ((*result)->pathname.groups, row.groups) << row.pathname;
  }
}

// The pattern's ignoreCase reaches the translation (a complemented nested class
// excludes both cases), and a repeated group matches repeatedly across its prefix;
// the translator's own cases are in support/ecmascript_regexp_test.cpp.
TEST(UrlPatternUse, RegularExpressionTranslationKeepsEcmaScriptMeaning) {
  struct Row {
    const char* pathname;
    bool ignore_case;
    const char* input;
    bool matches;
  };
  for (const Row& row : {Row{"/([[^a]])", true, "/A", false}, Row{"/([[^a]])", true, "/b", true},
                         Row{"/(a|b)+", false, "/a/b", true}}) {
    UrlPatternInit init;
    init.pathname = row.pathname;
    auto pattern = UrlPattern::create(init, UrlPatternOptions{.ignore_case = row.ignore_case});
    ASSERT_TRUE(pattern) << row.pathname << ": " << pattern.error().message;
    UrlPatternInit input;
    input.pathname = row.input;
    EXPECT_EQ(pattern->test(input).value_or(!row.matches), row.matches)
        << row.pathname << " on " << row.input;
  }
}

TEST(UrlPatternUse, GroupsAndMisuse) {
  UrlPatternInit init;
  init.pathname = "/books/:id(\\d+)/:section?";
  auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->has_regexp_groups());
  EXPECT_EQ(pattern->pathname(), "/books/:id(\\d+)/:section?");

  auto result = pattern->exec(std::string("https://shop.test/books/42"));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->pathname.groups.at("id"), "42");
  ASSERT_TRUE((*result)->pathname.groups.contains("section"));
  EXPECT_FALSE((*result)->pathname.groups.at("section").has_value());  // undefined, not ""

  // A base URL belongs inside an init record; giving it beside one is an error, both
  // when building and when matching.
  EXPECT_FALSE(UrlPattern::create(init, "https://shop.test"));
  EXPECT_FALSE(pattern->test(init, "https://shop.test"));
  // A relative constructor string needs a base URL.
  EXPECT_FALSE(UrlPattern::create("/books/*"));
  auto relative = UrlPattern::create("/books/*", "https://shop.test/");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->hostname(), "shop.test");
  EXPECT_TRUE(relative->test(std::string("/books/1"), "https://shop.test/").value_or(false));
}

// Bytes that are not UTF-8 read as U+FFFD, one per maximal subpart, the way the URL
// parser reads them: a pattern and a URL made of the same bytes agree.
TEST(UrlPatternUse, IllFormedUtf8ReadsAsTheUrlParserReadsIt) {
  struct Row {
    const char* pathname;
    const char* canonical;
  };
  for (const Row& row :
       {Row{"/a\xFF", "/a%EF%BF%BD"}, Row{"/a\xE2\x82", "/a%EF%BF%BD"}, Row{"/a\xF0\x9F\x98", "/a%EF%BF%BD"},
        Row{"/a\xED\xA0\x80", "/a%EF%BF%BD%EF%BF%BD%EF%BF%BD"}}) {
    UrlPatternInit init;
    init.pathname = row.pathname;
    auto pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern) << row.pathname;
    EXPECT_EQ(pattern->pathname(), row.canonical) << row.pathname;
    EXPECT_TRUE(pattern->test("https://h" + std::string(row.pathname)).value_or(false)) << row.pathname;
  }
}

}  // namespace
