#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// GeoIP2 City lookups of visitor addresses.
namespace addelivery::globalvariaables {

// The members of a GeoIP2 City record that the visitor profile uses. Names
// are the English ("en") ones; an absent member is empty (or nothing).
struct CityRecord {
  std::string country_iso_code;
  std::string country_name;
  std::string continent_code;
  std::string city_name;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::string time_zone;
  // ISO codes of the record's subdivisions, in record order (largest first);
  // an entry without a code is an empty text.
  std::vector<std::string> subdivision_iso_codes;
};

struct CityLookup {
  std::optional<CityRecord> record;  // nothing when the lookup failed
  std::string error;                 // why; empty when `record` is set
  bool open_failed = false;          // the database file could not be opened
};

// A GeoIP2 City database file, memory-mapped once and shared by every
// request thread. The file is checked (inode, size, modification time) at
// most once per `recheck` interval and re-opened when it changed, so a new
// database can be dropped in place with a rename while the server runs. A
// file that is missing or unreadable yields the open error on every lookup
// until it is fixed; nothing here ever stops the process.
//
// Replace the file by renaming a complete new one over it: a file truncated
// or rewritten in place under a live mapping cannot be read safely.
class CityDatabase {
 public:
  explicit CityDatabase(std::chrono::steady_clock::duration recheck = std::chrono::seconds(1));
  ~CityDatabase();
  CityDatabase(const CityDatabase&) = delete;
  CityDatabase& operator=(const CityDatabase&) = delete;

  // Looks `ip` (IPv4 or IPv6 text, no zone or port) up in the database at
  // `path`. Fails with an error for an open failure, an address that does
  // not parse, or an address the database does not hold.
  CityLookup Lookup(const std::string& path, std::string_view ip);

 private:
  struct Opened;
  struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };

  // The database for `path`, opening or re-opening it when due. Sets
  // `open_error` (and returns null) when the file cannot be used.
  std::shared_ptr<const Opened> Current(const std::string& path, std::string* open_error);
  void Refresh(const std::string& path);

  const std::chrono::steady_clock::duration recheck_;
  std::mutex mutex_;  // guards everything below; never held during a lookup
  std::string path_;
  bool checked_ = false;
  std::chrono::steady_clock::time_point checked_at_;
  std::optional<FileStamp> stamp_;
  std::shared_ptr<const Opened> current_;
  std::string open_error_;
};

// Looks `ip` up in the process-wide database of the file `database_path`
// (the setting `geommdb_filepath`). When the file cannot be opened the error
// is also printed on its own line to standard output.
CityLookup GetRecord(const std::string& database_path, std::string_view ip);

// Fixed-point text with exactly two decimals ("37.39", "-0.09").
std::string TwoDecimals(double value);

}  // namespace addelivery::globalvariaables
