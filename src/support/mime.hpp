#pragma once

// MIME types as the WHATWG MIME Sniffing standard parses and serializes them
// (its "parse a MIME type" and "serialize a MIME type" algorithms). The
// parser is forgiving in the same places browsers are, so a Content-Type the
// page's fetch would accept is understood here the same way.
//
// Input is taken as bytes, as in "parse a MIME type from bytes": each byte
// stands for the code point of the same value, so header text passes through
// unchanged and bytes 0x80 to 0xFF are allowed in parameter values.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::support {

struct MimeType {
  std::string type;     // ASCII lowercase, non-empty
  std::string subtype;  // ASCII lowercase, non-empty
  // Names are ASCII lowercase and unique; order is the order of first appearance.
  std::vector<std::pair<std::string, std::string>> parameters;

  // "type/subtype", the part that decides how a body is treated.
  std::string essence() const;
  // The canonical text, quoting parameter values that need it.
  std::string serialize() const;
  // The value of parameter `name` (given in lowercase), if present.
  std::optional<std::string_view> parameter(std::string_view name) const;

  friend bool operator==(const MimeType&, const MimeType&) = default;
};

// Nothing when the type or subtype is missing or holds a character outside
// the HTTP token set; malformed parameters are skipped, not fatal.
std::optional<MimeType> parse_mime_type(std::string_view input);

}  // namespace quarnel::support
