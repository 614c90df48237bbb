// WHATWG URL Standard: URL records, the basic URL parser, the serializer, origins,
// the URL API's getters and setters, and the host parser.
//
// Input and output are UTF-8. The standard works on scalar values and replaces lone
// surrogates with U+FFFD when it encodes; invalid UTF-8 sequences in input are the
// byte-level counterpart and are treated the same way: each maximal invalid
// subsequence becomes U+FFFD (and is then percent-encoded as %EF%BF%BD where the
// state encodes, or makes a domain fail where hosts are parsed).
//
// Nothing here throws; fallible operations return std::optional or bool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::support {

// The basic URL parser's states. Callers use them only as a state override.
enum class UrlState {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A URL record. The host is kept in its serialized form (a domain or opaque host as
// ASCII text, an IPv4 address in dotted decimal, an IPv6 address in brackets, or the
// empty host as ""), because every consumer of a host wants that form and the kind
// can be told from it where it matters.
class Url {
 public:
  Url() = default;

  // The basic URL parser without a state override. Returns nullopt on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Same, with the base given as a string that is parsed first; nullopt when the base
  // itself fails to parse or the input fails against it.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The basic URL parser run on this URL with a state override, as the setters and
  // URL Pattern's canonicalisation use it. Returns false when the parser returns
  // failure; the standard's plain "return" (leave the URL as it is) counts as
  // success. On failure the URL may have been partly modified, exactly as the
  // standard's in-place algorithm leaves it.
  bool parse_with_state_override(std::string_view input, UrlState state);

  // The URL serializer. With exclude_fragment the "#..." part is left off.
  std::string serialize(bool exclude_fragment = false) const;

  // The serialization of this URL's origin: "scheme://host[:port]" for tuple origins
  // and "null" for opaque ones (file URLs and non-special schemes included). blob: URLs
  // take the origin of the URL in their path when that is an http, https or file URL.
  std::string origin() const;

  // The URL class's getters.
  std::string href() const { return serialize(); }
  std::string protocol() const { return scheme_ + ':'; }
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_.value_or(std::string{}); }
  std::string port() const;
  std::string pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;

  // The URL class's setters. set_href returns false (and leaves the URL alone) when
  // the value does not parse; the others ignore values they cannot apply, as the
  // standard's setters do.
  bool set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // Raw record access.
  const std::string& scheme() const { return scheme_; }
  const std::string& raw_username() const { return username_; }
  const std::string& raw_password() const { return password_; }
  bool has_host() const { return host_.has_value(); }
  // The serialized host, or nullopt for a null host.
  const std::optional<std::string>& raw_host() const { return host_; }
  std::optional<uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  // The serialized path: the opaque path itself, or each segment preceded by "/".
  const std::string& raw_path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const { return special_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool cannot_have_username_password_port() const;

  // True when both URLs have the same scheme, host and port, i.e. when a reference
  // relative to one of them can address the other's resources without naming an
  // authority.
  bool same_scheme_host_port(const Url& other) const;

  friend bool operator==(const Url& a, const Url& b) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
  bool special_ = false;
};

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme (none for file and non-special schemes).
std::optional<uint16_t> default_port(std::string_view scheme);

// The host parser. The input is UTF-8 and is not percent-decoded yet. With
// is_opaque (the URL's scheme is not special) an opaque host is produced. Returns the
// host's serialization, or nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The IPv4 parser on an already-ASCII host; nullopt on failure.
std::optional<uint32_t> parse_ipv4(std::string_view input);
// The IPv4 serializer (dotted decimal).
std::string serialize_ipv4(uint32_t address);
// True when the input's last label is a number, which makes it an IPv4 address.
bool ends_in_a_number(std::string_view input);

using Ipv6Address = std::array<uint16_t, 8>;
// The IPv6 parser on the text between the brackets; nullopt on failure.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// The IPv6 serializer (without brackets): lowercase hex pieces with the first longest
// run of two or more zero pieces compressed to "::".
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace quarnel::support
