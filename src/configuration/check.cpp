#include "configuration/check.h"

#include <fcntl.h>
#include <maxminddb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/quote.h"
#include "configuration/settings.h"

namespace configuration {
namespace {

std::string Named(std::string_view key, std::string_view value) {
  return "setting " + std::string(key) + ": " + common::QuoteText(value);
}

// Settings without which the server would serve wrong answers rather than
// none: an empty host would silently mean localhost, an empty public host
// or SSP address broken tracking links and no RTB demand.
void CheckRequired(const Settings& s, std::vector<std::string>& problems) {
  const std::pair<std::string_view, const std::string*> required[] = {
      {"log_path", &s.log_path},
      {"redis_host", &s.redis_host},
      {"redis_port", &s.redis_port},
      {"click_host", &s.click_host},
      {"click_port", &s.click_port},
      {"geommdb_filepath", &s.geommdb_filepath},
      {"webpath_delivery", &s.webpath_delivery},
      {"ssp_mainpath", &s.ssp_mainpath},
  };
  for (const auto& [key, value] : required) {
    if (value->empty())
      problems.push_back("setting " + std::string(key) + ": empty, but the server needs it");
  }
}

// The GeoIP database must open as a MaxMind DB; a missing or damaged file
// would otherwise fail every ad request's geography.
void CheckGeoip(const Settings& s, std::vector<std::string>& problems) {
  if (s.geommdb_filepath.empty()) return;
  MMDB_s mmdb{};
  errno = 0;
  const int status = MMDB_open(s.geommdb_filepath.c_str(), MMDB_MODE_MMAP, &mmdb);
  const int saved_errno = errno;
  if (status == MMDB_SUCCESS) {
    MMDB_close(&mmdb);
    return;
  }
  std::string reason = MMDB_strerror(status);
  if ((status == MMDB_FILE_OPEN_ERROR || status == MMDB_IO_ERROR) && saved_errno != 0) {
    reason += std::string(": ") + std::strerror(saved_errno);
  }
  problems.push_back(Named("geommdb_filepath", s.geommdb_filepath) + " is not a readable GeoIP2 database (" +
                     reason + ")");
}

// A file the server will append to: its directory is created when missing,
// and the file must open for appending.
std::string WritableFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

// A directory the server will create files in.
std::string WritableDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  std::string probe = dir + "/.tovira-write-check-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

void CheckWritable(const Settings& s, std::vector<std::string>& problems) {
  if (!s.log_path.empty()) {
    const std::string path = s.tovira_home + s.log_path;
    if (auto error = WritableFile(path); !error.empty()) {
      problems.push_back(Named("log_path", s.log_path) + ": cannot write " + path + ": " + error);
    }
  }
  const std::string ssp_log = s.tovira_home + "/log/ssp.log";
  if (auto error = WritableFile(ssp_log); !error.empty()) {
    problems.push_back(Named("TOVIRA_HOME", s.tovira_home) + ": cannot write " + ssp_log + ": " + error);
  }
  const std::string spool = s.spool_dir.empty() ? s.tovira_home + "/spool" : s.spool_dir;
  if (auto error = WritableDir(spool); !error.empty()) {
    problems.push_back(Named("spool_dir", s.spool_dir) + ": cannot write in " + spool + ": " + error);
  }
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A name in the file that no setting reads is a typo or a setting of
// another version: either way its value would be ignored.
void CheckUnknown(const Assignments& file, std::vector<std::string>& problems) {
  const auto& known = KnownKeys();
  for (const auto& [name, value] : file) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string line = "configuration.env: unknown setting " + name + "=" + common::QuoteText(value);
    if (const std::string close = SuggestKey(name); !close.empty()) line += " (did you mean " + close + "?)";
    problems.push_back(std::move(line));
  }
}

}  // namespace

std::string SuggestKey(const std::string& name) {
  std::string best;
  std::size_t best_distance = 3;  // at most two edits away
  for (const auto& key : KnownKeys()) {
    const std::size_t d = EditDistance(name, key);
    if (d < best_distance) {
      best_distance = d;
      best = key;
    }
  }
  return best;
}

std::vector<std::string> CheckSettings(const Settings& settings, const Assignments& file) {
  std::vector<std::string> problems;
  CheckUnknown(file, problems);
  CheckRequired(settings, problems);
  CheckGeoip(settings, problems);
  CheckWritable(settings, problems);
  return problems;
}

}  // namespace configuration
