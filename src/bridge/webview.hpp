#pragma once
// How the bridge and the application name a native window or webview to the
// platform, and how a script reaches a webview's page.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quarnel::bridge {

// Given out by the platform when it makes a window or webview, from 1 on;
// unique for the life of the process.
using WindowId = std::uint64_t;
using WebviewId = std::uint64_t;
// Names no webview: a script for it is skipped like one for a webview that
// has gone.
inline constexpr WebviewId kNoWebview = 0;

// A script message posted by a page through `window.ipc.postMessage`, with the
// URL of the document that posted it; called by the platform on the main
// thread.
using MessageHandler = std::function<void(WebviewId webview, std::string message, std::string page_url)>;

// Queues a script for the page of a webview, from any thread, without waiting
// for it: scripts reach a page in the order they were queued, a webview that
// has gone meanwhile is skipped, and once the loop has ended every call fails
// with its error. The platform provides it (Platform::script_sink).
using ScriptSink = std::function<std::expected<void, std::string>(WebviewId webview, std::string script)>;

}  // namespace quarnel::bridge
