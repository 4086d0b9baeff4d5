#pragma once

// The country code table of bid requests: a JSON object in a deployment
// file, visitor country code -> the code the SSP service wants.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "addelivery/adrtb/bid_request.h"

namespace addelivery::adrtb {

// Reads the table file when it changed since the last read (size or
// modification time), so an edited file takes effect on the next bid request
// without a read per request. Safe to share between threads.
class CountryCodeTable {
 public:
  explicit CountryCodeTable(std::filesystem::path path);

  // The current table; empty when the file is missing or not a JSON object
  // of texts (the reason is printed on each such call, as the table is
  // missing for each bid request).
  std::shared_ptr<const CountryCodes> Get();

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::filesystem::file_time_type mtime_{};
  std::uintmax_t size_ = 0;
  std::shared_ptr<const CountryCodes> table_;
  std::string decode_error_;  // of the file as last read
};

}  // namespace addelivery::adrtb
