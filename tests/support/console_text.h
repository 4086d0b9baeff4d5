#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

// Whether `text` starts with a record's time: "2027-01-04T03:05:21.682+00:00".
inline bool StartsWithStamp(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    const char c = text[i];
    const bool ok = want == 'd'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                    : want == '+' ? c == '+' || c == '-'
                                  : c == want;
    if (!ok) return false;
  }
  return true;
}

// The message of one record line: its time and level taken off; a line
// that is no record is returned as it is.
inline std::string_view RecordMessage(std::string_view line) {
  constexpr std::size_t kStamp = 29;
  if (!StartsWithStamp(line) || line.size() <= kStamp || line[kStamp] != ' ') return line;
  const std::string_view rest = line.substr(kStamp + 1);
  for (std::string_view level : {"INFO ", "WARN ", "ERROR "}) {
    if (rest.starts_with(level)) return rest.substr(level.size());
  }
  return line;
}

// Captured console output with each record's time and level taken off, so
// that a test compares the messages alone.
inline std::string Messages(std::string_view captured) {
  std::string out;
  while (!captured.empty()) {
    const std::size_t end = captured.find('\n');
    out.append(RecordMessage(captured.substr(0, end)));
    if (end == std::string_view::npos) break;
    out += '\n';
    captured.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace test_support
