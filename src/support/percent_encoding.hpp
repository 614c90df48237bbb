// Percent-encoding and percent-decoding as the WHATWG URL Standard defines them.
//
// Only UTF-8 is supported as the output encoding: the program never parses URLs on
// behalf of a document in a legacy encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::support {

// The standard's percent-encode sets. Each contains all bytes >= 0x80, so the UTF-8
// bytes of every non-ASCII code point are always encoded.
enum class EncodeSet : uint8_t {
  C0Control,       // C0 controls and everything above U+007E
  Fragment,        // C0Control + space " < > `
  Query,           // C0Control + space " # < >
  SpecialQuery,    // Query + '
  Path,            // Query + ? ^ ` { }
  Userinfo,        // Path + / : ; = @ [ \ ] |
  Component,       // Userinfo + $ % & + ,
  FormUrlencoded,  // Component + ! ' ( ) ~ (everything but alphanumerics and * - . _)
};

// True when the byte must be percent-encoded in the given set.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends "%XX" (upper-case hex) for the byte.
void percent_encode_byte(std::string& out, unsigned char byte);

// UTF-8 percent-encodes the input into `out`. Invalid UTF-8 in the input is encoded as
// U+FFFD. With space_as_plus (the form-urlencoded serializer) a space becomes '+'.
void utf8_percent_encode(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus = false);
std::string utf8_percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);

// Percent-decodes the input into bytes; "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view input);

}  // namespace quarnel::support
