// WHATWG URL Pattern Standard, written from its algorithms. The parsers and what the
// part lists generate are in urlpattern_parser.cpp, the translation of the generated
// ECMAScript regular expressions into RE2 in ecmascript_regexp.cpp; the sections
// below follow the standard's order for the rest: canonicalisation through the URL
// parser, compiled components, init processing, and the public API.
#include "support/urlpattern.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "support/ascii.hpp"
#include "support/ecmascript_regexp.hpp"
#include "support/url.hpp"
#include "support/urlpattern_parser.hpp"

namespace quarnel::support {

// Builds a URL pattern from eight separately compiled regular expressions and matches URLs by
// running each one on its own component. Construction turns a constructor string or init record
// into one pattern text per component, fills gaps from a base URL or with "*", and compiles each
// text through an encoder that normalises its literal pieces as the URL parser would. Matching
// brings its input to eight strings in the same order, normalised the same way, and stops at the
// first component that fails. The protocol has to be compiled before the pathname, because whether
// it can match a special scheme decides the pathname's encoder and options. Compiled components
// are immutable and shared between copies of a pattern.
struct UrlPattern::Component {
  std::string pattern;
  std::unique_ptr<const RE2> regex;
  std::vector<std::string> group_names;
  std::vector<CaptureSlot> captures;  // one per group name, in the same order
  bool has_regexp_groups = false;
};

namespace {

using namespace urlpattern_detail;

const Options kDefaultOptions{};
// As in the standard, the first string is the delimiter at which a plain ":name" group stops and
// the second is the prefix a group may absorb. A hostname group therefore covers one label, while
// in "/:id?" the slash belongs to the group and becomes optional with it.
const Options kHostnameOptions{".", "", false};
const Options kPathnameOptions{"/", "/", false};

// ---------------------------------------------------------------------------------
// Canonicalisation through the URL parser (the encoding callbacks).

Url dummy_url(std::string_view text = "https://dummy.invalid/") { return Url::parse(text).value_or(Url{}); }

// Parses a whole URL built around the value and reads the scheme back, so "HTTPS" becomes "https"
// and text that is no valid scheme fails. Empty text returns early because "://dummy.invalid/"
// would not parse.
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string{};
  auto url = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!url) return fail("invalid protocol '" + std::string(value) + "'");
  return url->scheme();
}

// The encoding is left to the URL setter: the value goes onto a dummy URL and is read back as
// stored. There is no error path, unlike for the protocol or hostname.
Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url();
  url.set_username(value);
  return url.raw_username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url();
  url.set_password(value);
  return url.raw_password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url();
  // The state override makes the parser start in the hostname state on the existing dummy, so the
  // value is read as a host alone and the rest of the URL is not reparsed.
  if (!url.parse_with_state_override(value, UrlState::Hostname)) {
    return fail("invalid hostname '" + std::string(value) + "'");
  }
  return url.raw_host().value_or(std::string{});
}

// Checks characters only and does not parse an address, since a pattern's literal piece may be
// just a fragment of one. "[::AB" gives "[::ab"; a dot is refused, so the dotted IPv4 tail form is
// not accepted here.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return fail("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    result += to_ascii_lower(c);
  }
  return result;
}

// The dummy URL's scheme only decides which default port is dropped. A dummy with a
// non-special scheme plus an explicit check against the given protocol's default
// port works for any protocol text, even one that is not a valid scheme. Without a
// protocol (a port pattern's text pieces) no port is dropped: the standard's https
// dummy would turn the "443" of a pattern such as "443*" into "", which is not what
// the pattern says (web-platform-tests expect "443*" to stay).
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string{};
  Url url = dummy_url("quarnel-dummy://dummy.invalid/");
  if (!url.parse_with_state_override(value, UrlState::Port))
    return fail("invalid port '" + std::string(value) + "'");
  // Reading the port back as a number normalises its text: "0080" comes out as "80".
  const auto port = url.port_number();
  // With protocol "https" the value "443" becomes "", the form a parsed https URL has, while
  // "8080" stays. A protocol without a default port yields an empty optional, which never equals
  // the port present here.
  if (!port || (protocol && default_port(*protocol) == port)) return std::string{};
  return std::to_string(*port);
}

// Gives canonicalize_port the one-argument shape of an Encoder. No protocol is known while a port
// pattern is compiled, so create() removes a literal default port before it gets here.
Result<std::string> canonicalize_port_pattern(std::string_view value) {
  return canonicalize_port(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string{};
  // The parser would add a leading "/" and could fold a leading "." segment; a
  // throwaway "/-" in front keeps the piece as written and is cut off again.
  const bool leading_slash = value.front() == '/';
  Url url = dummy_url();
  url.set_pathname(leading_slash ? std::string(value) : "/-" + std::string(value));
  std::string result = url.raw_path();
  // "foo" was parsed as "/-foo", and dropping two characters returns "foo". The min keeps substr
  // from throwing when the normalised path is shorter than that.
  return leading_slash ? result : result.substr(std::min<size_t>(2, result.size()));
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url("quarnel-dummy:");  // an empty opaque path
  if (!url.parse_with_state_override(value, UrlState::OpaquePath)) {
    return fail("invalid pathname '" + std::string(value) + "'");
  }
  return url.raw_path();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string{};
  // The trailing "?" gives the dummy a query that is present but empty, ready for the query state
  // to append to. The result of the parse is not checked because the standard's query state has no
  // failure.
  Url url = dummy_url("https://dummy.invalid/?");
  url.parse_with_state_override(value, UrlState::Query);
  return url.query().value_or(std::string{});
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string{};
  // As for the search, the "#" supplies an empty fragment to append to, and the fragment state
  // cannot fail.
  Url url = dummy_url("https://dummy.invalid/#");
  url.parse_with_state_override(value, UrlState::Fragment);
  return url.fragment().value_or(std::string{});
}

// ---------------------------------------------------------------------------------
// Components.

using Component = UrlPattern::Component;

// Runs one pattern text through the whole chain: parts, ECMAScript expression, RE2 syntax,
// compiled program. The encoder is applied while the parts are parsed, so the expression and the
// normalised pattern string both come from already encoded text. An error at any stage is returned
// and no partial component escapes.
Result<std::shared_ptr<const Component>> compile_component(std::string_view input, Encoder encoder,
                                                           const Options& options) {
  auto parts = parse_pattern_string(input, options, encoder);
  if (!parts) return std::unexpected(parts.error());
  auto [ecma_regexp, names] = generate_regexp(*parts, options);
  // Case folding is given both to the translation and to RE2 below; the two settings have to
  // agree.
  auto translation = translate_ecmascript_regexp(ecma_regexp, options.ignore_case);
  if (!translation) return fail(std::move(translation.error()));
  RE2::Options re2_options;
  re2_options.set_encoding(RE2::Options::EncodingUTF8);
  re2_options.set_case_sensitive(!options.ignore_case);
  // RE2 would otherwise write syntax errors to its log; here they travel in the returned error.
  re2_options.set_log_errors(false);
  re2_options.set_max_mem(64 << 20);  // large Unicode classes under case folding need room
  auto regex = std::make_unique<const RE2>(translation->pattern, re2_options);
  // RE2's constructor does not report failure by itself, so ok() must be checked before the
  // program is used.
  if (!regex->ok()) {
    return fail("regular expression /" + ecma_regexp + "/ is not supported: " + regex->error());
  }
  auto component = std::make_shared<Component>();
  component->pattern = generate_pattern_string(*parts, options);
  component->regex = std::move(regex);
  // Every part that captures has a group of its own, so there are at least as many
  // capture groups as names.
  if (names.size() > translation->captures.size())
    return fail("regular expression /" + ecma_regexp + "/ has unbalanced groups");
  // Pairs name i with capture slot i and drops slots beyond the last name. With two names and
  // three captures, slots 0 and 1 are kept. match() relies on both lists having equal length.
  component->captures.assign(translation->captures.begin(),
                             translation->captures.begin() + static_cast<std::ptrdiff_t>(names.size()));
  component->group_names = std::move(names);
  component->has_regexp_groups =
      std::ranges::any_of(*parts, [](const Part& part) { return part.type == PartType::Regexp; });
  return component;
}

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// One matching scheme is enough: "http{s}?" and "*" both count as special. PartialMatch adds no
// anchors, so matching the scheme as a whole depends on the anchors in the expression itself.
bool protocol_matches_special_scheme(const Component& protocol) {
  return std::ranges::any_of(kSpecialSchemes, [&](std::string_view scheme) {
    return RE2::PartialMatch(re2::StringPiece(scheme.data(), scheme.size()), *protocol.regex);
  });
}

// Looks at the pattern text, where the bracket may be plain, grouped or escaped: "[::1]",
// "{[::1]}" and "\[::1]" all qualify. The size check keeps input[1] in range.
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---------------------------------------------------------------------------------
// Init records, indexed by component.

enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

// This order must equal that of ComponentIndex, and also of components_, values_of(), the plan in
// create() and the outputs in match(). All of them are walked by the same index, so a change in
// one place alone would pair a value with another component's expression.
constexpr std::array<Field, 8> kFields = {&UrlPatternInit::protocol, &UrlPatternInit::username,
                                          &UrlPatternInit::password, &UrlPatternInit::hostname,
                                          &UrlPatternInit::port,     &UrlPatternInit::pathname,
                                          &UrlPatternInit::search,   &UrlPatternInit::hash};

// For the constructor string parser: whether a protocol pattern matches a special
// scheme, by compiling it.
Result<bool> protocol_pattern_matches_special_scheme(std::string_view protocol) {
  // Uses the same encoder and options as create() does for the protocol, so both reach the same
  // answer for the same text. The component is discarded afterwards and create() compiles its own.
  auto component = compile_component(protocol, canonicalize_protocol, kDefaultOptions);
  if (!component) return std::unexpected(component.error());
  return protocol_matches_special_scheme(**component);
}

// ---------------------------------------------------------------------------------
// Init processing: fill in from the base URL, then canonicalise (for matching) or
// keep as pattern text (for construction).

enum class InitType { Pattern, Url };

// Text from a base URL is literal. When it becomes part of a pattern, its syntax characters need
// escaping: a base path "/a*b" turns into "/a\*b" and matches only a real asterisk.
std::string process_base_url_string(std::string_view input, InitType type) {
  return type == InitType::Pattern ? escape_pattern_string(input) : std::string(input);
}

// In pattern text a leading slash may also be written as "\/" or "{/", so "{/a}" is absolute
// there. For a value to match, only a real "/" counts.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url || input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// The caller's starting result decides what a component that is neither given nor inherited looks
// like. create() passes an empty record, so it stays absent and later becomes "*"; exec() passes
// eight empty strings, so it stays "".
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, UrlPatternInit result) {
  const bool pattern = type == InitType::Pattern;
  std::optional<Url> base;
  if (init.base_url) {
    // A component is inherited from the base only when the init names nothing at
    // least as specific (protocol, hostname, port, pathname, search, hash; and
    // username, password after the port).
    base = Url::parse(*init.base_url);
    if (!base) return fail("invalid base URL '" + *init.base_url + "'");
    // Looks at the caller's init, not at result, so a component just inherited from the base does
    // not stop the next ones from being inherited.
    const auto has = [&](std::initializer_list<int> indexes) {
      return std::ranges::any_of(indexes, [&](int i) { return (init.*kFields[i]).has_value(); });
    };
    if (!init.protocol) result.protocol = process_base_url_string(base->scheme(), type);
    // Credentials are inherited only for values to match. In a pattern they stay absent and so end
    // up as "*", which means a base URL never restricts the username or password.
    if (!pattern && !has({kProtocol, kHostname, kPort, kUsername})) {
      result.username = process_base_url_string(base->raw_username(), type);
    }
    if (!pattern && !has({kProtocol, kHostname, kPort, kUsername, kPassword})) {
      result.password = process_base_url_string(base->raw_password(), type);
    }
    if (!has({kProtocol, kHostname})) {
      result.hostname = process_base_url_string(base->raw_host().value_or(std::string{}), type);
    }
    if (!has({kProtocol, kHostname, kPort})) {
      // A base without a port number gives "" rather than an absent port, so a pattern built from
      // it requires an empty port instead of accepting any. Digits need no escaping.
      result.port = base->port_number() ? std::to_string(*base->port_number()) : std::string{};
    }
    if (!has({kProtocol, kHostname, kPort, kPathname})) {
      result.pathname = process_base_url_string(base->raw_path(), type);
    }
    if (!has({kProtocol, kHostname, kPort, kPathname, kSearch})) {
      result.search = process_base_url_string(base->query().value_or(std::string{}), type);
    }
    if (!has({kProtocol, kHostname, kPort, kPathname, kSearch, kHash})) {
      result.hash = process_base_url_string(base->fragment().value_or(std::string{}), type);
    }
  }

  // Pattern text is kept as written; values to match are canonicalised.
  const auto set = [&](Field field, std::string_view value, const auto& canonicalize) -> Result<void> {
    if (pattern) {
      result.*field = std::string(value);
      return {};
    }
    auto canonical = canonicalize(value);
    if (!canonical) return std::unexpected(canonical.error());
    result.*field = std::move(*canonical);
    return {};
  };
  const auto strip = [](std::string_view value, bool leading, char c) {
    if (value.empty() || (leading ? value.front() : value.back()) != c) return value;
    return leading ? value.substr(1) : value.substr(0, value.size() - 1);
  };

  // Carries the first failure: each step below runs only while r holds success, and the error is
  // returned at the end.
  Result<void> r;
  if (init.protocol)
    r = set(&UrlPatternInit::protocol, strip(*init.protocol, false, ':'), canonicalize_protocol);
  if (r && init.username) r = set(&UrlPatternInit::username, *init.username, canonicalize_username);
  if (r && init.password) r = set(&UrlPatternInit::password, *init.password, canonicalize_password);
  if (r && init.hostname) r = set(&UrlPatternInit::hostname, *init.hostname, canonicalize_hostname);
  // Read only after the base URL and the init's own protocol have been applied, because the
  // default port and the kind of pathname both depend on the final protocol.
  const std::string protocol = result.protocol.value_or(std::string{});
  if (r && init.port) {
    r = set(&UrlPatternInit::port, *init.port,
            [&](std::string_view v) { return canonicalize_port(v, protocol); });
  }
  if (r && init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname resolves against the base URL's directory.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // Escaped in pattern mode like an inherited path, so that only the init's own part can
      // contribute pattern syntax.
      const std::string base_path = process_base_url_string(base->raw_path(), type);
      if (const size_t slash = base_path.rfind('/'); slash != std::string::npos) {
        // Keeps everything up to and including the last slash: base path "/a/b" with pathname "c"
        // gives "/a/c". Joining comes before canonicalisation, so dot segments in a value are
        // resolved against the full path.
        pathname = base_path.substr(0, slash + 1) + pathname;
      }
    }
    // A missing protocol is treated as special. In pattern mode the protocol may be text such as
    // "http{s}?", but then the choice has no effect, since set() stores the text without calling
    // the canonicaliser.
    const bool special = protocol.empty() || is_special_scheme(protocol);
    r = set(&UrlPatternInit::pathname, pathname,
            special ? canonicalize_pathname : canonicalize_opaque_pathname);
  }
  if (r && init.search) r = set(&UrlPatternInit::search, strip(*init.search, true, '?'), canonicalize_search);
  if (r && init.hash) r = set(&UrlPatternInit::hash, strip(*init.hash, true, '#'), canonicalize_hash);
  if (!r) return std::unexpected(r.error());
  return result;
}

// Lists the components in kFields order. A missing host, port, query or fragment becomes "", so
// matching does not distinguish it from an empty one.
std::array<std::string, 8> values_of(const Url& url) {
  return {url.scheme(),
          url.raw_username(),
          url.raw_password(),
          url.raw_host().value_or(std::string{}),
          url.port_number() ? std::to_string(*url.port_number()) : std::string{},
          url.raw_path(),
          url.query().value_or(std::string{}),
          url.fragment().value_or(std::string{})};
}

}  // namespace

// ---------------------------------------------------------------------------------
// Public API.

std::expected<UrlPattern, UrlPatternError> UrlPattern::create(const UrlPatternInput& input,
                                                              std::optional<std::string_view> base_url,
                                                              const UrlPatternOptions& options) {
  UrlPatternInit init;
  if (const auto* text = std::get_if<std::string>(&input)) {
    // The parser gets a callback because the text of a protocol pattern alone does not show
    // whether it can match a special scheme; that takes compiling it.
    auto parsed = parse_constructor_string(*text, protocol_pattern_matches_special_scheme);
    if (!parsed) return std::unexpected(parsed.error());
    init = std::move(*parsed);
    if (!base_url && !init.protocol) {
      return fail("pattern '" + *text + "' is relative and needs a base URL");
    }
    if (base_url) init.base_url = std::string(*base_url);
  } else {
    if (base_url) return fail("a base URL cannot be given separately from an init record");
    init = std::get<UrlPatternInit>(input);
  }

  auto processed = process_init(init, InitType::Pattern, {});
  if (!processed) return std::unexpected(processed.error());
  for (Field field : kFields) {
    // From here on all eight fields hold a value, which the dereferences below depend on.
    if (!(*processed.*field)) *processed.*field = "*";
  }
  // Protocol "https" with port "443" becomes an empty port, since a parsed https URL reports none
  // and "443" could never match it. The comparison is on literal text, so "http{s}?" with "443" is
  // left as written.
  if (const auto port = default_port(*processed->protocol);
      is_special_scheme(*processed->protocol) && port && *processed->port == std::to_string(*port)) {
    processed->port = "";
  }

  // The component pointers are null until the loop fills them. The pattern is returned only after
  // all eight are set, which is why the accessors and match() dereference without a check.
  UrlPattern pattern;
  // Only the pathname, search and hash receive the caller's ignore_case; the other components keep
  // their fixed options.
  Options ignore_case_options = kDefaultOptions;
  ignore_case_options.ignore_case = options.ignore_case;
  Options pathname_options = kPathnameOptions;
  pathname_options.ignore_case = options.ignore_case;
  const bool ipv6 = hostname_pattern_is_ipv6(*processed->hostname);
  const std::array<std::tuple<Encoder, const Options*>, 8> plan = {{
      {canonicalize_protocol, &kDefaultOptions},
      {canonicalize_username, &kDefaultOptions},
      {canonicalize_password, &kDefaultOptions},
      {ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, &kHostnameOptions},
      {canonicalize_port_pattern, &kDefaultOptions},
      {nullptr, nullptr},  // the pathname depends on the compiled protocol, below
      {canonicalize_search, &ignore_case_options},
      {canonicalize_hash, &ignore_case_options},
  }};
  // Index order matters: the protocol at 0 is compiled before the pathname at 5 reads it.
  for (size_t i = 0; i < plan.size(); ++i) {
    auto [encoder, compile_options] = plan[i];
    if (i == kPathname) {
      const bool special = protocol_matches_special_scheme(*pattern.components_[kProtocol]);
      encoder = special ? canonicalize_pathname : canonicalize_opaque_pathname;
      // A pathname that is opaque for this protocol gets options without "/" as delimiter or
      // prefix, because such a path has no segments.
      compile_options = special ? &pathname_options : &ignore_case_options;
    }
    auto component = compile_component(*(*processed.*kFields[i]), encoder, *compile_options);
    if (!component) return std::unexpected(component.error());
    pattern.components_[i] = std::move(*component);
  }
  return pattern;
}

// The accessors return references into the shared component, valid for as long as some copy of
// this pattern keeps it alive.
const std::string& UrlPattern::protocol() const { return components_[kProtocol]->pattern; }
const std::string& UrlPattern::username() const { return components_[kUsername]->pattern; }
const std::string& UrlPattern::password() const { return components_[kPassword]->pattern; }
const std::string& UrlPattern::hostname() const { return components_[kHostname]->pattern; }
const std::string& UrlPattern::port() const { return components_[kPort]->pattern; }
const std::string& UrlPattern::pathname() const { return components_[kPathname]->pattern; }
const std::string& UrlPattern::search() const { return components_[kSearch]->pattern; }
const std::string& UrlPattern::hash() const { return components_[kHash]->pattern; }

bool UrlPattern::has_regexp_groups() const {
  return std::ranges::any_of(components_, [](const auto& c) { return c->has_regexp_groups; });
}

std::expected<bool, UrlPatternError> UrlPattern::test(const UrlPatternInput& input,
                                                      std::optional<std::string_view> base_url) const {
  // Runs the full match, captures included, and keeps only whether there was one.
  auto result = exec(input, base_url);
  if (!result) return std::unexpected(result.error());
  return result->has_value();
}

std::expected<std::optional<UrlPatternResult>, UrlPatternError> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{input};
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url) return fail("a base URL cannot be given separately from an init record");
    UrlPatternInit empty;
    // When matching, an omitted component means empty, not "anything". An init with just a
    // pathname matches only if the pattern's hostname and the rest accept "".
    for (Field field : kFields) empty.*field = "";
    // Values that cannot be canonicalised cannot match anything.
    auto applied = process_init(*init, InitType::Url, std::move(empty));
    // A base URL that does not parse also ends here and counts as no match, not as an error.
    if (!applied) return std::nullopt;
    std::array<std::string, 8> values;
    // Every field was preset to "" above and is only ever overwritten with a value, so the
    // optional is never empty here.
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::move(*(*applied.*kFields[i]));
    return match(values, std::move(inputs));
  }
  std::optional<Url> base;
  if (base_url) {
    base = Url::parse(*base_url);
    if (!base) return std::nullopt;
    inputs.emplace_back(std::string(*base_url));
  }
  // With a base, a relative string such as "../x" resolves against it; without one, only an
  // absolute URL parses.
  auto url = Url::parse(std::get<std::string>(input), base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return match(values_of(*url), std::move(inputs));
}

bool UrlPattern::test(const Url& url) const { return exec(url).has_value(); }

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  return match(values_of(url), {UrlPatternInput{url.serialize()}});
}

// All components have to match. The first that does not discards the result gathered so far, so
// callers never see a partial one.
std::optional<UrlPatternResult> UrlPattern::match(const std::array<std::string, 8>& values,
                                                  std::vector<UrlPatternInput> inputs) const {
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  const std::array<UrlPatternComponentResult*, 8> outputs = {
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  std::vector<re2::StringPiece> captures;
  for (size_t i = 0; i < components_.size(); ++i) {
    const Component& component = *components_[i];
    const RE2& regex = *component.regex;
    // Slot 0 holds the whole match and the rest hold one group each. Reassigning for every
    // component also clears the views left by the previous one.
    captures.assign(1 + regex.NumberOfCapturingGroups(), re2::StringPiece());
    const re2::StringPiece text(values[i]);
    // UNANCHORED leaves anchoring to the expression itself, as in
    // protocol_matches_special_scheme().
    if (!regex.Match(text, 0, text.size(), RE2::UNANCHORED, captures.data(),
                     static_cast<int>(captures.size()))) {
      return std::nullopt;
    }
    outputs[i]->input = values[i];
    for (size_t g = 0; g < component.group_names.size(); ++g) {
      const CaptureSlot& slot = component.captures[g];
      // The captures are views into values[i], so the text is copied into the result below.
      const re2::StringPiece& capture = captures[slot.index];
      // If a guard group captured nothing, whether empty or not taken at all, this capture is
      // reported as not having taken part.
      const bool rejected_empty =
          std::ranges::any_of(slot.empty_guards, [&](int guard) { return captures[guard].empty(); });
      outputs[i]->groups[component.group_names[g]] =
          capture.data() && !rejected_empty
              ? std::optional<std::string>(std::string(capture.data(), capture.size()))
              : std::nullopt;
    }
  }
  return result;
}

}  // namespace quarnel::support
