// Conformance of the URL library against the web-platform-tests data in tests/data/wpt/,
// one test per data file. Each test runs every case and reports every failing case on
// its own, so one fault does not hide the others.
#include "support/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/idna.hpp"
#include "support/percent_encoding.hpp"
#include "support/utf8.hpp"

namespace {

using nlohmann::json;
using quarnel::support::EncodeSet;
using quarnel::support::Url;

// The data escapes some strings as lone UTF-16 surrogates (\uD900). Such a string
// reaches a URL parser only after conversion to a scalar value string, which turns each
// lone surrogate into U+FFFD; the JSON reader rejects them outright, so they are
// rewritten to \uFFFD before parsing.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto surrogate_at = [&text](size_t i) -> int {  // 1 high, 2 low, 0 neither
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return 0;
    const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    if (value >= 0xD800 && value <= 0xDBFF) return 1;
    if (value >= 0xDC00 && value <= 0xDFFF) return 2;
    return 0;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int kind = text[i + 1] == 'u' ? surrogate_at(i) : 0;
    if (kind == 1 && surrogate_at(i + 6) == 2) {
      out.append(text, i, 12);
      i += 12;
    } else if (kind != 0) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);  // any other escape, including an escaped backslash
      i += 2;
    }
  }
  return out;
}

json load_wpt(const std::string& name) {
  std::ifstream file(std::string(QUARNEL_TEST_DATA_DIR) + "/wpt/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_lone_surrogate_escapes(text.str()));
}

// Collects the mismatches of one case so that they are reported together.
struct CaseCheck {
  std::vector<std::string> problems;
  void equal(std::string_view what, const std::string& actual, const std::string& expected) {
    if (actual != expected)
      problems.push_back(std::string(what) + ": got \"" + actual + "\", want \"" + expected + "\"");
  }
  void fail(std::string message) { problems.push_back(std::move(message)); }
};

// Runs the cases and prints a pass count; each failing case becomes one ADD_FAILURE.
// `cases` is the number of cases the data file holds (at the commit SOURCE.md
// names): every one of them must have been looked at, so a truncated or empty
// file cannot pass.
struct Tally {
  std::string file;
  int cases;
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  int rows_skipped = 0;  // rows of a case that do not apply here
  void record(const std::string& name, const CaseCheck& check) {
    if (check.problems.empty()) {
      ++passed;
      return;
    }
    ++failed;
    std::string message = name;
    for (const auto& problem : check.problems) message += "\n  " + problem;
    ADD_FAILURE() << message;
  }
  ~Tally() {
    std::cout << "[ wpt      ] " << file << ": " << passed << " passed, " << failed << " failed, " << skipped
              << " skipped";
    if (rows_skipped) std::cout << " (" << rows_skipped << " rows skipped)";
    std::cout << "\n";
    EXPECT_EQ(passed + failed + skipped, cases) << file << " does not hold the cases it should";
  }
};

const std::vector<std::pair<std::string, std::function<std::string(const Url&)>>>& getters() {
  static const std::vector<std::pair<std::string, std::function<std::string(const Url&)>>> list = {
      {"href", &Url::href},         {"protocol", &Url::protocol}, {"username", &Url::username},
      {"password", &Url::password}, {"host", &Url::host},         {"hostname", &Url::hostname},
      {"port", &Url::port},         {"pathname", &Url::pathname}, {"search", &Url::search},
      {"hash", &Url::hash},         {"origin", &Url::origin},
  };
  return list;
}

void check_components(CaseCheck& check, const Url& url, const json& expected) {
  for (const auto& [name, getter] : getters())
    if (expected.contains(name)) check.equal(name, getter(url), expected[name].get<std::string>());
}

// application/x-www-form-urlencoded parse-then-serialize of a query, which is what the
// data's "searchParams" holds; it exercises the form-urlencoded percent-encode set.
std::string reserialize_form_urlencoded(std::string_view query) {
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view sequence = query.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) {
      if (amp == query.size()) break;
      continue;
    }
    const size_t eq = sequence.find('=');
    auto decode = [](std::string_view part) {
      std::string plus_as_space(part);
      for (char& c : plus_as_space)
        if (c == '+') c = ' ';
      return quarnel::support::to_valid_utf8(quarnel::support::percent_decode(plus_as_space));
    };
    if (!out.empty()) out += '&';
    out += quarnel::support::utf8_percent_encode(decode(sequence.substr(0, eq)), EncodeSet::FormUrlencoded,
                                                 true);
    out += '=';
    if (eq != std::string_view::npos)
      out += quarnel::support::utf8_percent_encode(decode(sequence.substr(eq + 1)), EncodeSet::FormUrlencoded,
                                                   true);
  }
  return out;
}

TEST(UrlConformance, UrlTestData) {
  Tally tally{"urltestdata.json", 891};
  for (const auto& test : load_wpt("urltestdata.json")) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    const bool has_base = !test["base"].is_null();
    const std::string name = "input \"" + input + "\"" +
                             (has_base ? " base \"" + test["base"].get<std::string>() + "\"" : " (no base)");
    CaseCheck check;
    const auto url = has_base ? Url::parse(input, test["base"].get<std::string>()) : Url::parse(input);
    if (test.value("failure", false)) {
      if (url) check.fail("parsed as \"" + url->href() + "\", want failure");
    } else if (!url) {
      check.fail("failed to parse");
    } else {
      check_components(check, *url, test);
      if (test.contains("searchParams"))
        check.equal("searchParams", reserialize_form_urlencoded(url->query().value_or("")),
                    test["searchParams"]);
      // Parsing the serialisation again must give the same URL.
      const auto reparsed = Url::parse(url->href());
      if (!reparsed || reparsed->href() != url->href()) check.fail("href does not round-trip");
    }
    tally.record(name, check);
  }
}

TEST(UrlConformance, SettersTests) {
  Tally tally{"setters_tests.json", 278};
  const std::map<std::string, std::function<void(Url&, const std::string&)>> setters = {
      {"href", [](Url& u, const std::string& v) { u.set_href(v); }},
      {"protocol", [](Url& u, const std::string& v) { u.set_protocol(v); }},
      {"username", [](Url& u, const std::string& v) { u.set_username(v); }},
      {"password", [](Url& u, const std::string& v) { u.set_password(v); }},
      {"host", [](Url& u, const std::string& v) { u.set_host(v); }},
      {"hostname", [](Url& u, const std::string& v) { u.set_hostname(v); }},
      {"port", [](Url& u, const std::string& v) { u.set_port(v); }},
      {"pathname", [](Url& u, const std::string& v) { u.set_pathname(v); }},
      {"search", [](Url& u, const std::string& v) { u.set_search(v); }},
      {"hash", [](Url& u, const std::string& v) { u.set_hash(v); }},
  };
  const json data = load_wpt("setters_tests.json");
  for (const auto& [setter_name, cases] : data.items()) {
    if (setter_name == "comment") continue;
    const auto setter = setters.find(setter_name);
    ASSERT_NE(setter, setters.end()) << setter_name;
    for (const auto& test : cases) {
      const std::string href = test["href"];
      const std::string value = test["new_value"];
      CaseCheck check;
      auto url = Url::parse(href);
      if (!url) {
        check.fail("href does not parse");
      } else {
        setter->second(*url, value);
        check_components(check, *url, test["expected"]);
      }
      tally.record(setter_name + " = \"" + value + "\" on \"" + href + "\"", check);
    }
  }
}

// The host through the URL parser, as the wpt harness checks domain to ASCII: parse
// "https://<input>/x" and compare host, hostname, pathname and href, or expect failure.
void check_host_parse(CaseCheck& check, const std::string& input, const json& output) {
  const auto url = Url::parse("https://" + input + "/x");
  if (output.is_null()) {
    if (url) check.fail("parsed with host \"" + url->host() + "\", want failure");
    return;
  }
  if (!url) {
    check.fail("failed to parse");
    return;
  }
  const std::string expected = output;
  check.equal("host", url->host(), expected);
  check.equal("hostname", url->hostname(), expected);
  check.equal("pathname", url->pathname(), "/x");
  check.equal("href", url->href(), "https://" + expected + "/x");
}

TEST(UrlConformance, ToAscii) {
  Tally tally{"toascii.json", 87};
  for (const auto& test : load_wpt("toascii.json")) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    CaseCheck check;
    check_host_parse(check, input, test["output"]);
    // The host and hostname setters leave the host alone when the value fails.
    const std::string expected_after_set = test["output"].is_null() ? "x" : test["output"].get<std::string>();
    auto url = Url::parse("https://x/x");
    url->set_host(input);
    check.equal("host after host setter", url->host(), expected_after_set);
    url = Url::parse("https://x/x");
    url->set_hostname(input);
    check.equal("hostname after hostname setter", url->hostname(), expected_after_set);
    tally.record("input \"" + input + "\"", check);
  }
}

TEST(UrlConformance, IdnaTestV2) {
  Tally tally{"IdnaTestV2.json", 2671};
  // The data follows a newer Unicode than ICU 72 (15.0); idna.cpp brings ICU's mapping
  // up to date, so no case is skipped for that reason.
  for (const auto& test : load_wpt("IdnaTestV2.json")) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    // An empty host cannot be expressed through a URL, so the harness skips it too.
    if (input.empty()) {
      ++tally.skipped;
      continue;
    }
    CaseCheck check;
    check_host_parse(check, input, test["output"]);
    tally.record("input \"" + input + "\"" +
                     (test.contains("comment") ? " (" + test["comment"].get<std::string>() + ")" : ""),
                 check);
  }
}

TEST(UrlConformance, PercentEncoding) {
  // The program percent-encodes only as UTF-8, so rows for legacy encodings (big5,
  // euc-kr, shift_jis, ...) are skipped; each case's UTF-8 row is checked the way the
  // wpt harness does: in the query and (always UTF-8) in the fragment.
  Tally tally{"percent-encoding.json", 7};
  for (const auto& test : load_wpt("percent-encoding.json")) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    for (const auto& [encoding, output] : test["output"].items()) {
      if (encoding != "utf-8") {
        ++tally.rows_skipped;
        continue;
      }
      CaseCheck check;
      const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
      if (!url) {
        check.fail("failed to parse");
      } else {
        check.equal("search", url->search(), "?" + output.get<std::string>());
        check.equal("hash", url->hash(), "#" + output.get<std::string>());
      }
      tally.record("input \"" + input + "\"", check);
    }
  }
}

TEST(UrlApi, SameSchemeHostPortAndResolution) {
  struct Row {
    const char* base;
    const char* reference;
    const char* resolved;    // expected href of the reference resolved against base
    bool same_origin_parts;  // resolved.same_scheme_host_port(base)
  };
  const Row rows[] = {
      {"https://app.example/a/b?q#f", "c", "https://app.example/a/c", true},
      {"https://app.example/a/b", "../../../x", "https://app.example/x", true},
      {"https://app.example:443/a", "//other.example/", "https://other.example/", false},
      {"https://app.example/", "http://app.example/", "http://app.example/", false},
      {"https://app.example/", "https://app.example:8443/", "https://app.example:8443/", false},
      {"https://app.example/", "HTTPS://APP.EXAMPLE:443/p", "https://app.example/p", true},
      {"file:///C:/dir/file", "/other", "file:///C:/other", true},
      {"custom:opaque", "#frag", "custom:opaque#frag", true},
  };
  for (const auto& row : rows) {
    const auto base = Url::parse(row.base);
    ASSERT_TRUE(base) << row.base;
    const auto resolved = Url::parse(row.reference, &*base);
    ASSERT_TRUE(resolved) << row.reference << " against " << row.base;
    EXPECT_EQ(resolved->href(), row.resolved) << row.reference << " against " << row.base;
    EXPECT_EQ(resolved->same_scheme_host_port(*base), row.same_origin_parts)
        << row.reference << " against " << row.base;
  }
  // A relative reference needs a base that is not an opaque path.
  EXPECT_FALSE(Url::parse("c", "custom:opaque"));
  EXPECT_FALSE(Url::parse("c"));
}

TEST(UrlApi, InvalidUtf8IsTreatedAsReplacementCharacter) {
  // Raw bytes that are not UTF-8 behave as U+FFFD: encoded as %EF%BF%BD where the state
  // percent-encodes, and fatal in a domain.
  EXPECT_EQ(Url::parse("https://h/\xFF?\xC3#\xED\xA0\x80")->href(),
            "https://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://h\xFF/"));
  EXPECT_FALSE(Url::parse("https://h%FF/"));
  // Also beside characters that are rewritten before ICU sees the domain (U+1E9E is
  // mapped, U+2EBF0 stood in for): the stray byte still reaches ICU and fails.
  EXPECT_EQ(Url::parse("https://\xE1\xBA\x9E\xF0\xAE\xAF\xB0/")->host(), "xn--zca21639a");
  EXPECT_FALSE(Url::parse("https://\xE1\xBA\x9E\xFF/"));
  EXPECT_FALSE(Url::parse("https://\xF0\xAE\xAF\xB0\xE2\x82/"));
  EXPECT_EQ(Url::parse("sc://h\xFF/")->host(), "h%EF%BF%BD");
}

// Hosts past the installed ICU: characters of Unicode 16 and 17, labels longer than
// ICU's Punycode encoder takes, and ill-formed percent-encoded bytes around code points
// the newer mapping ignores. The expected labels were computed by an independent
// Punycode encoder. An empty host means failure.
TEST(UrlApi, HostsBeyondTheInstalledIcu) {
  struct Row {
    std::string input;
    std::string host;
  };
  const std::string long_label = "xn--9c" + std::string(1001, 'a');
  std::string e_1001;
  for (int i = 0; i < 1001; ++i) e_1001 += "\xC3\xA9";
  const Row rows[] = {
      // U+1C89 (Unicode 16) maps to U+1C8A; U+1356A (16), U+16EA0 (17, maps to U+16EBB)
      // and U+323B0 (17) are new; U+1E6E3 (17) is a new mark after a letter.
      {"http://a\xE1\xB2\x89"
       "b/",
       "xn--ab-kur"},
      {"http://\xF0\x93\x95\xAA/", "xn--rt8d"},
      {"http://\xF0\x96\xBA\xA0/", "xn--zs0f"},
      {"http://\xF0\xB2\x8E\xB0/", "xn--031o"},
      {"http://x\xF0\x9E\x9B\xA3/", "xn--x-gk7r"},
      {"http://a\xE1\xB2\x89"
       "b.\xF0\x93\x95\xAA.example/",
       "xn--ab-kur.xn--rt8d.example"},
      // A new mark cannot begin a label; a new character beside a stand-in typed as is.
      {"http://\xF0\x9E\x9B\xA3x/", ""},
      {"http://\xE0\xB9\x90\xF0\x93\x95\xAA/", "xn--b5c6022m"},
      {"http://" + e_1001 + "/", long_label},
      {"http://" + e_1001 + ".\xF0\x93\x95\xAA/", long_label + ".xn--rt8d"},
      // Ill-formed UTF-8 is U+FFFD before any mapping: U+2061 and U+180E are ignored
      // characters, and dropping them must not join the stray bytes around them.
      {"http://%C3%E2%81%A1%A9/", ""},
      {"http://%C3%E1%A0%8E%A9/", ""},
      {"http://\xC3\xE2\x81\xA1\xA9/", ""},
      {"http://a%E2%81%A1b/", "ab"},
  };
  for (const Row& row : rows) {
    const auto url = Url::parse(row.input);
    if (row.host.empty()) {
      EXPECT_FALSE(url) << row.input.substr(0, 60) << " parsed as " << (url ? url->href().substr(0, 60) : "");
    } else {
      EXPECT_EQ(url ? url->host() : "(failure)", row.host) << row.input.substr(0, 60);
    }
  }
}

TEST(UrlApi, StateOverrideCanonicalisesComponents) {
  // The way URL Pattern canonicalises a component: run one state on a dummy URL.
  auto url = Url::parse("https://dummy.invalid/");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->parse_with_state_override("EXAMPLE.com", quarnel::support::UrlState::Hostname));
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_FALSE(url->parse_with_state_override("a b", quarnel::support::UrlState::Hostname));
  EXPECT_FALSE(url->parse_with_state_override("99999", quarnel::support::UrlState::Port));
  EXPECT_TRUE(url->parse_with_state_override("443", quarnel::support::UrlState::Port));
  EXPECT_EQ(url->port_number(), std::nullopt);  // the scheme's default port is dropped
  EXPECT_EQ(quarnel::support::serialize_ipv6(*quarnel::support::parse_ipv6("0:0:1:0:0:0:0:1")), "0:0:1::1");
}

}  // namespace
