/*
 * Holds one process-wide copy of the page runtime and writes the two script elements an answer
 * uses: one loads the runtime, the other queues a call to it. Until a script is installed, the
 * path is empty and no loading element is written.
 */
#include "addelivery/ad/page_runtime.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/console.h"
#include "common/crc32c.h"
#include "common/html.h"
#include "common/text.h"

namespace addelivery::ad {
namespace {

RuntimeScript& Installed() {
  static RuntimeScript script;
  return script;
}

// The first parent_path drops the executable's name, the second its folder. An unreadable link
// gives an empty path.
std::filesystem::path DefaultWebRoot() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().parent_path() / "web";
}

}  // namespace

RuntimeScript MakeRuntimeScript(std::string body) {
  std::array<char, 9> version{};
  // Eight zero-padded hex digits and the ending null fill the nine bytes: 0x1a2b gives "00001a2b".
  std::snprintf(version.data(), version.size(), "%08x", static_cast<unsigned>(common::Crc32c(body)));
  RuntimeScript script;
  script.path = "/rt/" + std::string(version.data()) + "/" + std::string(kRuntimeFile);
  script.body = std::move(body);
  return script;
}

std::string LoadPageRuntime(const std::string& web_root) {
  const std::filesystem::path root = web_root.empty() ? DefaultWebRoot() : std::filesystem::path(web_root);
  const std::filesystem::path file = root / "lib" / std::string(kRuntimeFile);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // The second test catches an empty file, which opens without error. On failure, a script
  // installed earlier stays in place.
  if (!in || text.str().empty()) return "page runtime not found at " + file.string();
  InstallPageRuntime(MakeRuntimeScript(text.str()));
  return {};
}

const RuntimeScript& PageRuntime() { return Installed(); }

void InstallPageRuntime(RuntimeScript script) { Installed() = std::move(script); }

std::string RuntimeScriptTag(std::string_view common_path) {
  const RuntimeScript& script = PageRuntime();
  if (script.path.empty()) return {};
  std::string base(common_path);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The script path starts with "/", so the base was stripped of its trailing slashes.
  return "<script src='" + common::HtmlEscape(base + script.path) + "'></script>";
}

std::string RuntimeCall(std::string_view kind, std::string_view config_json) {
  // Creates the queue if it does not exist yet, so the call also works before the runtime has
  // loaded.
  std::string out = "<script>window.Tovira=window.Tovira||{};(Tovira.que=Tovira.que||[]).push(['";
  out += kind;
  out += "',";
  out += config_json;
  out += "]);</script>";
  return out;
}

std::string RuntimeJsonText(std::string encoded, std::string_view error) {
  if (!error.empty()) common::Warn(error);
  // Keeps the call valid JavaScript when there is no configuration text.
  if (encoded.empty()) return "null";
  return common::ReplaceAll(encoded, "'", "\\u0027");
}

}  // namespace addelivery::ad
