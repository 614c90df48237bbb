#pragma once
// The capability file: a resolved capability set written as JSON, compiled
// into the program when it is built with QUARNEL_CAPABILITIES=<file.json>.
//
//   {
//     "allowed": { "<command key>": [ <entry>, ... ] },   // every member optional
//     "denied":  { "<command key>": [ <entry>, ... ] },
//     "scopes":  { "<id>": { "allow": [ <json>, ... ], "deny": [ <json>, ... ] } },
//     "globalScopes": { "<group>": { "allow": [...], "deny": [...] } },
//     "appManifest": false
//   }
//   <entry> = { "context": "local" | { "remote": "<URL pattern>" },
//               "windows": [ "<label glob>", ... ], "webviews": [ ... ], "scope": <id> }
//
// Absent members are empty (or false). The build checks the file with the same
// reader and stops on the first fault, naming the member and the fault.

#include <expected>
#include <string>
#include <string_view>

#include "context/capabilities.hpp"

namespace quarnel::context {

// The set the file describes, without the catalogue (the program adds its
// own). The error reads "member `allowed.plugin:x|y[0].context.remote`: ...".
std::expected<CapabilitySet, std::string> read_capability_file(std::string_view text);

}  // namespace quarnel::context
