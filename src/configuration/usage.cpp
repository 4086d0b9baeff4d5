#include "configuration/usage.h"

namespace configuration {
namespace {

SettingsResult Defaults() {
  return ParseSettings([](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("$HOME");
    return std::nullopt;
  });
}

}  // namespace

std::string UsageText(std::string_view program) {
  std::string text = "Usage of " + std::string(program) + ":\n";
  text += "  " + std::string(program) +
          " [flag]\n"
          "\n"
          "Serves HTTPS with the settings of configuration.env in the working\n"
          "directory (KEY=VALUE lines); a variable set in the environment wins over\n"
          "the file. Every setting is checked at start: a bad one stops the server\n"
          "with status 1 before it listens.\n"
          "\n"
          "Flags:\n"
          "  -h, --help        this text\n"
          "  --version         the version of this build\n"
          "  --print-config    the settings as the server would use them (secrets\n"
          "                    masked), then exit; status 1 when one is bad\n"
          "\n"
          "Settings (default in brackets; README \"Configuration\" says what each means):\n";
  for (const auto& value : Defaults().values) {
    text += "  " + value.key;
    if (!value.text.empty()) text += " [" + value.text + "]";
    text += '\n';
  }
  return text;
}

std::string EffectiveConfiguration(const SettingsResult& loaded) {
  std::string text;
  for (const auto& value : loaded.values) {
    text += value.key + "=";
    text += IsSecret(value.key) && !value.text.empty() ? "********" : value.text;
    text += '\n';
  }
  return text;
}

}  // namespace configuration
