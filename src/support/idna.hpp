// Domain to ASCII for URL hosts: the WHATWG URL Standard's "domain parser", which runs
// UTS #46 ToASCII (through ICU) and then the standard's own checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::support {

// Converts an already percent-decoded domain (UTF-8) to its ASCII form, or nullopt on
// failure. With be_strict false (what the URL parser uses) the UTS #46 options are
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// Transitional_Processing=false, VerifyDnsLength=false, and an all-ASCII domain is
// only lowercased; with be_strict true (the "valid domain" check) hyphens, STD3 rules
// and DNS lengths are enforced as well. The result is never empty and never contains
// a forbidden domain code point. Invalid UTF-8 counts as U+FFFD, which fails.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// True for the standard's forbidden host code points (checked on ASCII bytes).
bool is_forbidden_host_code_point(unsigned char c);
// True for forbidden host code points, C0 controls, '%' and DEL.
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace quarnel::support
