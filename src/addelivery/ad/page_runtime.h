#pragma once

// The page runtime as this server hands it out: the bundled script, read
// once at start-up and served under a path that carries its checksum (so a
// browser may keep it for a year and a new build is a new address), and the
// markup an answer uses to call into it. An answer is data: one JSON
// configuration per slot and one command pushed onto the runtime's queue.

#include <string>
#include <utility>
#include <string_view>

#include "common/json_binding.h"

namespace addelivery::ad {

struct RuntimeScript {
  std::string path;  // "/rt/<checksum>/tovira-runtime.js"; empty when not loaded
  std::string body;
};

// A publisher's Google Publisher Tag slot that a passback refreshes: the
// page's slot (a global holding it, its ad unit path or element id) and its
// element.
struct GptSlot {
  std::string slot;
  std::string div;
};
TV_JSON_RECORD(GptSlot, TV_FIELD(slot, "slot"), TV_FIELD(div, "div"));

// The file name of the runtime in the web build's lib/ folder.
inline constexpr std::string_view kRuntimeFile = "tovira-runtime.js";
// The runtime's own Prebid.js (global `toviraPbjs`), served beside
// Tovira.js under library_path and fetched by the runtime when a Prebid
// slot needs it.
inline constexpr std::string_view kRuntimePrebidFile = "tovira-prebid.js";

// The script for `body`, under its checksummed path.
RuntimeScript MakeRuntimeScript(std::string body);

// Reads `web_root`/lib/tovira-runtime.js and installs it for the process;
// an empty `web_root` means the web build beside the executable's folder
// (build/web for build/release/tovira-adserver). Returns an error text when
// the file cannot be read: answers then call into a runtime the page must
// already have.
std::string LoadPageRuntime(const std::string& web_root);

// What LoadPageRuntime installed (for tests: InstallPageRuntime).
const RuntimeScript& PageRuntime();
void InstallPageRuntime(RuntimeScript script);

// The script element that loads the runtime from `common_path` (this
// server's public address, ending in "/"); empty when none is installed.
std::string RuntimeScriptTag(std::string_view common_path);

// The one call of an answer into the runtime: pushes [kind, config] onto
// the runtime's queue. `config_json` comes from the JSON binding, which
// writes "<", ">" and "&" as escapes, so it cannot end the script element.
std::string RuntimeCall(std::string_view kind, std::string_view config_json);

// `config` as the JSON text of a RuntimeCall. Apostrophes are escaped too,
// so the call survives an adapter answer that swaps its double quotes for
// single ones. An encoding error is reported; the text is then "null".
std::string RuntimeJsonText(std::string encoded, std::string_view error);
template <typename Config>
std::string RuntimeConfigJson(const Config& config) {
  auto encoded = common::EncodeJson(config);
  return RuntimeJsonText(std::move(encoded.text), encoded.error);
}

}  // namespace addelivery::ad
