#include "addelivery/adrtb/country_codes.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/console.h"
#include "common/json_binding.h"

namespace addelivery::adrtb {
namespace {

const auto kEmpty = std::make_shared<const CountryCodes>();

}  // namespace

CountryCodeTable::CountryCodeTable(std::filesystem::path path) : path_(std::move(path)) {}

std::shared_ptr<const CountryCodes> CountryCodeTable::Get() {
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(path_, ec);
  std::uintmax_t size = ec ? 0 : std::filesystem::file_size(path_, ec);
  std::unique_lock lock(mutex_);
  if (ec) {
    table_.reset();
    lock.unlock();
    common::Warn("failed reading data from file: " + path_.string() + ": " + ec.message());
    return kEmpty;
  }
  if (!table_ || mtime != mtime_ || size != size_) {
    std::ifstream in(path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      lock.unlock();
      common::Warn("failed reading data from file: " + path_.string());
      return kEmpty;
    }
    auto table = std::make_shared<CountryCodes>();
    decode_error_ = common::DecodeJson(text, *table);
    if (!decode_error_.empty()) decode_error_ = path_.string() + ": " + decode_error_;
    table_ = std::move(table);
    mtime_ = mtime;
    size_ = size;
  }
  if (!decode_error_.empty()) {
    std::string error = decode_error_;
    lock.unlock();
    common::Warn(error);
  }
  return table_;
}

}  // namespace addelivery::adrtb
