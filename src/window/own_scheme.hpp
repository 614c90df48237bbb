#pragma once
// The application's own URL scheme, `bridge`: embedded files served from
// bridge://localhost, with the configured content security policy put on the
// HTML documents it serves (fresh nonces for the documents' placeholders, the
// documents' inline hashes). The hosted front end never comes through here, so
// the policy never reaches it.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/scheme.hpp"
#include "context/assets.hpp"
#include "context/config.hpp"

namespace quarnel::window {

inline constexpr std::string_view kOwnSchemeBase = "bridge://localhost";

// The asset key a request URI names: cut at the first '?' or '#', the base
// address removed, one trailing '/' dropped, percent-decoded (invalid UTF-8
// replaced), one leading '/' dropped; empty becomes "index.html".
std::string asset_path_from_uri(std::string_view uri);

// A policy as ordered directives with their sources.
using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The configured policy as directives: a policy text is split at ';', each
// directive at spaces; the map form keeps its (sorted) order.
Directives parse_policy(const context::Csp& csp);
// Directives joined with "; ", each as its name and sources separated by spaces.
std::string write_policy(const Directives& directives);

// 8 bytes of the system's entropy source as an unsigned number, or the reason
// there are none.
using NonceSource = std::function<std::expected<std::uint64_t, std::string>()>;
std::expected<std::uint64_t, std::string> system_nonce();

// Puts the policy on one HTML document: replaces every __BRIDGE_SCRIPT_NONCE__
// and __BRIDGE_STYLE_NONCE__ in `html` with a fresh nonce each and returns the
// header value, "'self'", the nonces in order and the asset's hashes added to
// script-src / style-src unless that directive is opted out. Fails when there
// is no entropy.
std::expected<std::string, std::string> apply_policy(std::string& html, Directives directives,
                                                     const context::CspModificationDisabled& opt_out,
                                                     std::span<const context::CspHash> hashes,
                                                     const NonceSource& nonce);

// The MIME type of an asset from its name, or, for a name that says nothing,
// from its first bytes (the MIME Sniffing standard's rules for an unknown type).
std::string asset_mime_type(std::string_view path, std::span<const std::uint8_t> bytes);

// The whole answer to a request of a webview whose window origin is
// `origin`: the asset (after the fallbacks), or 500 text/plain with the
// failure; every answer with Access-Control-Allow-Origin = origin and the
// configured extra headers. The request body is never needed.
bridge::SchemeResponse answer_own_scheme(std::string_view uri, const context::AssetProvider& assets,
                                         const context::Config& config, std::string_view origin,
                                         const NonceSource& nonce = system_nonce);

}  // namespace quarnel::window
