#include "addelivery/globalvariaables/geoip.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/console.h"

namespace addelivery::globalvariaables {

struct CityDatabase::Opened {
  MMDB_s mmdb{};
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { MMDB_close(&mmdb); }
};

namespace {

// A real City record lists one or two subdivisions; anything far beyond is
// not worth walking.
constexpr std::uint32_t kMaxSubdivisions = 16;

std::string OpenErrorText(const std::string& path, int status, int saved_errno) {
  std::string text = "open " + path + ": " + MMDB_strerror(status);
  if ((status == MMDB_FILE_OPEN_ERROR || status == MMDB_IO_ERROR) && saved_errno != 0) {
    text += ": ";
    text += std::strerror(saved_errno);
  }
  return text;
}

std::string StringAt(MMDB_entry_s* entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(entry, &data, path) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING) {
    return {};
  }
  return std::string(data.utf8_string, data.data_size);
}

std::optional<double> DoubleAt(MMDB_entry_s* entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(entry, &data, path) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  if (data.type == MMDB_DATA_TYPE_DOUBLE) return data.double_value;
  if (data.type == MMDB_DATA_TYPE_FLOAT) return static_cast<double>(data.float_value);
  return std::nullopt;
}

std::vector<std::string> SubdivisionCodes(MMDB_entry_s* entry) {
  static const char* const kArray[] = {"subdivisions", nullptr};
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(entry, &data, kArray) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_ARRAY) {
    return {};
  }
  std::vector<std::string> codes;
  const std::uint32_t count = std::min(data.data_size, kMaxSubdivisions);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    const char* const path[] = {"subdivisions", index.c_str(), "iso_code", nullptr};
    codes.push_back(StringAt(entry, path));
  }
  return codes;
}

CityRecord Decode(MMDB_entry_s* entry) {
  static const char* const kCountryCode[] = {"country", "iso_code", nullptr};
  static const char* const kCountryName[] = {"country", "names", "en", nullptr};
  static const char* const kContinent[] = {"continent", "code", nullptr};
  static const char* const kCity[] = {"city", "names", "en", nullptr};
  static const char* const kLatitude[] = {"location", "latitude", nullptr};
  static const char* const kLongitude[] = {"location", "longitude", nullptr};
  static const char* const kTimeZone[] = {"location", "time_zone", nullptr};
  CityRecord record;
  record.country_iso_code = StringAt(entry, kCountryCode);
  record.country_name = StringAt(entry, kCountryName);
  record.continent_code = StringAt(entry, kContinent);
  record.city_name = StringAt(entry, kCity);
  record.latitude = DoubleAt(entry, kLatitude);
  record.longitude = DoubleAt(entry, kLongitude);
  record.time_zone = StringAt(entry, kTimeZone);
  record.subdivision_iso_codes = SubdivisionCodes(entry);
  return record;
}

// The address as a socket address; nothing unless the whole text is a
// numeric IPv4 or IPv6 address (no zone, no port, no surrounding blanks).
bool ToSockaddr(std::string_view ip, sockaddr_storage& out) {
  if (ip.empty() || ip.size() > INET6_ADDRSTRLEN) return false;
  const std::string text(ip);
  std::memset(&out, 0, sizeof(out));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

CityDatabase::CityDatabase(std::chrono::steady_clock::duration recheck) : recheck_(recheck) {}

CityDatabase::~CityDatabase() = default;

void CityDatabase::Refresh(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int saved = errno;
    stamp_.reset();
    current_.reset();
    open_error_ = "open " + path + ": " + std::strerror(saved);
    return;
  }
  const FileStamp stamp{static_cast<unsigned long long>(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino),
                        static_cast<unsigned long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  if (stamp_ && *stamp_ == stamp && path == path_) return;  // unchanged: keep the mapping (or the error)
  stamp_ = stamp;
  auto opened = std::make_shared<Opened>();
  errno = 0;
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &opened->mmdb);
  if (status != MMDB_SUCCESS) {
    const int saved = errno;
    // MMDB_open cleans up after itself on failure; keep the destructor from
    // closing a database that was never opened.
    opened->mmdb = MMDB_s{};
    current_.reset();
    open_error_ = OpenErrorText(path, status, saved);
    return;
  }
  current_ = std::move(opened);
  open_error_.clear();
}

std::shared_ptr<const CityDatabase::Opened> CityDatabase::Current(const std::string& path,
                                                                  std::string* open_error) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!checked_ || path != path_ || now - checked_at_ >= recheck_) {
    Refresh(path);
    path_ = path;
    checked_ = true;
    checked_at_ = now;
  }
  if (!current_) *open_error = open_error_;
  return current_;
}

CityLookup CityDatabase::Lookup(const std::string& path, std::string_view ip) {
  CityLookup result;
  const std::shared_ptr<const Opened> db = Current(path, &result.error);
  if (!db) {
    result.open_failed = true;
    return result;
  }
  sockaddr_storage address{};
  if (!ToSockaddr(ip, address)) {
    result.error = "not a valid IP address: \"" + std::string(ip.substr(0, 64)) + "\"";
    return result;
  }
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found =
      MMDB_lookup_sockaddr(&db->mmdb, reinterpret_cast<const sockaddr*>(&address), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS) {
    result.error = MMDB_strerror(mmdb_error);
    return result;
  }
  if (!found.found_entry) {
    result.error = "address " + std::string(ip) + " not in the database";
    return result;
  }
  result.record = Decode(&found.entry);
  return result;
}

CityLookup GetRecord(const std::string& database_path, std::string_view ip) {
  static CityDatabase database;
  CityLookup lookup = database.Lookup(database_path, ip);
  if (lookup.open_failed) common::Warn(lookup.error);
  return lookup;
}

std::string TwoDecimals(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace addelivery::globalvariaables
