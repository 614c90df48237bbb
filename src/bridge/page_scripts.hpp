#pragma once
// The scripts every page receives at document start, rendered from the .js
// files under scripts/ with this launch's values spliced in.

#include <string>
#include <vector>

#include "bridge/page_script.hpp"

namespace quarnel::bridge {

struct BridgeScriptOptions {
  std::string invoke_key;
  std::string window_label, webview_label;
  bool freeze_prototype = false;
  std::string pattern = "brownfield";
  bool use_https_scheme = false;
  // Where the isolation frame is served from; only read by the isolation
  // pattern, which this program never selects.
  std::string isolation_origin;
};

// The bridge proper, in injection order: the relay (the shell's world; the
// only script holding the invoke key), then in the page's world bootstrap,
// transport (with `window.ipc`), metadata, and the core (prototype freeze when
// asked for, pattern, pattern router, callbacks and invoke, event listener
// initialisation).
std::vector<PageScript> bridge_scripts(const BridgeScriptOptions& options);

// The built-in groups' scripts, injected after the bridge in group
// registration order (groups of their own embed their own scripts).
PageScript path_script();         // `__BRIDGE_INTERNALS__.plugins.path`
PageScript event_script();        // `window.__BRIDGE_EVENT_PLUGIN_INTERNALS__`
PageScript drag_region_script();  // `data-bridge-drag-region` elements
PageScript print_script();        // `window.print`

// Injected last, and only for webviews with zoom hotkeys on.
PageScript zoom_keys_script();

}  // namespace quarnel::bridge
