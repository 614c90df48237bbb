#pragma once
// The page bridge inside the application: the invoke key, the scripts every
// page gets, the answers of the `ipc` and `bridge` schemes, script messages
// handed to the dispatcher, the event bridge, and scripts evaluated in a
// webview's page from any thread.

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "bridge/invoke_transport.hpp"
#include "bridge/registry.hpp"
#include "context/context.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

using SchemeList = std::vector<std::pair<std::string, platform::SchemeHandler>>;

class BridgeHost {
 public:
  // `schemes`: the application's own, which come before the built-in
  // `bridge` and `ipc`; `scripts`: the application's extra page scripts;
  // `ipc_handler`: what `window.ipc.postMessage` does, or empty for the
  // default (the bridge's own). Panics without a random source for the
  // invoke key.
  BridgeHost(const context::Context& context, platform::Platform& platform, const bridge::Registry& registry,
             SchemeList schemes, std::vector<bridge::PageScript> scripts,
             platform::MessageHandler ipc_handler);
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  const std::string& invoke_key() const { return invoke_key_; }
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue() const { return channel_queue_; }
  bridge::Dispatcher& dispatcher() { return *dispatcher_; }
  const std::shared_ptr<bridge::EventBridge>& events() const { return events_; }

  // Every scheme a webview gets, the built-in ones last, and what its script
  // messages go to.
  const SchemeList& schemes() const { return schemes_; }
  const platform::MessageHandler& ipc_handler() const { return ipc_handler_; }
  // The scripts of a window's pages: the bridge first (its relay, then
  // `window.ipc` and the bridge proper), then `group_scripts`, the
  // application's extra scripts, and the zoom keys last.
  std::vector<bridge::PageScript> page_scripts(const context::WindowConfig& config,
                                               std::vector<bridge::PageScript> group_scripts) const;

  // What `window.ipc.postMessage` does by default: parse the message as an
  // invocation and dispatch it, answering with a result script.
  void handle_script_message(platform::WebviewId id, const std::string& text, const std::string& page_url);
  // Evaluates a script in a webview's page, from any thread.
  std::expected<void, std::string> evaluate_script(const std::string& webview, std::string script);

 private:
  void answer_own_scheme(platform::WebviewId id, const bridge::SchemeRequest& request,
                         platform::SchemeResponder respond);

  const context::Context& context_;
  const bridge::Registry& registry_;
  bridge::ScriptSink pages_;
  std::string invoke_key_;
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue_ = std::make_shared<bridge::ChannelDataQueue>();
  std::shared_ptr<bridge::EventBridge> events_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  std::shared_ptr<bridge::InvokeTransport> transport_;
  SchemeList schemes_;
  std::vector<bridge::PageScript> scripts_;
  platform::MessageHandler ipc_handler_;
};

}  // namespace quarnel::app
