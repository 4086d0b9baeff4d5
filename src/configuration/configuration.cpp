#include "configuration/configuration.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace configuration {
namespace {

// Stripping \r as well lets files with Windows line ends read the same.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Value part of one assignment: single quotes keep the text as it is,
// double quotes understand \n, \" and \\, unquoted values end at " #".
std::string ParseValue(std::string_view raw) {
  raw = Trim(raw);
  if (raw.size() >= 1 && (raw.front() == '\'' || raw.front() == '"')) {
    const char quote = raw.front();
    std::string out;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == quote) return out;
      if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
        const char n = raw[++i];
        // Any other escaped character just loses its backslash, so \t gives t. A backslash that
        // ends the line has nothing to escape and is kept.
        out += n == 'n' ? '\n' : n;
        continue;
      }
      out += c;
    }
    return out;  // unterminated quote: the rest of the line
  }
  // The space is part of the marker: a#b stays whole, while "a #b" gives a.
  const auto comment = raw.find(" #");
  if (comment != std::string_view::npos) raw = Trim(raw.substr(0, comment));
  return std::string(raw);
}

}  // namespace

bool LoadEnvFile(const std::string& path, std::string* error, Assignments* assignments) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A name assigned twice takes its last value, as .env readers do.
  Assignments file;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.starts_with("export ")) text = Trim(text.substr(7));
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(Trim(text.substr(0, eq)));
    if (name.empty()) continue;
    std::string value = ParseValue(text.substr(eq + 1));
    const auto same = std::find_if(file.begin(), file.end(), [&](const auto& a) { return a.first == name; });
    if (same != file.end()) {
      same->second = std::move(value);
    } else {
      file.emplace_back(std::move(name), std::move(value));
    }
  }
  for (const auto& [name, value] : file) setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  if (assignments) *assignments = std::move(file);
  return true;
}

}  // namespace configuration
