#pragma once
#include <expected>

#include "context/config.hpp"
#include "support/url.hpp"
#include "window/error.hpp"

namespace quarnel::window {

// The URL every app-relative address resolves against: the configured
// front-end URL, or the application's own origin when there is none.
support::Url page_base_url(const context::Config& config);

// The page a webview starts on. "index.html" is the base URL itself; other
// app-relative paths are resolved as relative references; external URLs are
// used unchanged; data: URLs are refused.
std::expected<support::Url, Error> resolve_page_url(const context::WindowUrl& address,
                                                    const context::Config& config);

// The origin the webview's own-content scheme answers carry: scheme "://"
// host, plus ":" port when the URL has one.
std::string webview_origin(const support::Url& url);

}  // namespace quarnel::window
