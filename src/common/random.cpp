#include "common/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

namespace common {
namespace {

class CryptoRandom final : public RandomSource {
 public:
  void Fill(std::span<std::uint8_t> out) override {
    if (out.empty()) return;
    if (out.size() <= static_cast<std::size_t>(INT_MAX) &&
        RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) {
      return;
    }
    // OpenSSL could not seed itself; ask the kernel directly.
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("no source of randomness available");
      }
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

RandomSource& SystemRandom() {
  static CryptoRandom source;
  return source;
}

void SeededRandom::Fill(std::span<std::uint8_t> out) {
  for (auto& b : out) b = static_cast<std::uint8_t>(engine_() >> 56);
}

std::string RandNumber(int digits, RandomSource& source) {
  if (digits <= 0) return "0";
  // N independent uniform digits are a uniform integer in [0, 10^N). Bytes
  // of 250 and above are redrawn so that every digit is equally likely.
  std::string out;
  out.reserve(static_cast<std::size_t>(digits));
  std::vector<std::uint8_t> pool(static_cast<std::size_t>(digits) + 8);
  while (out.size() < static_cast<std::size_t>(digits)) {
    source.Fill(pool);
    for (const std::uint8_t b : pool) {
      if (b >= 250) continue;
      out += static_cast<char>('0' + b % 10);
      if (out.size() == static_cast<std::size_t>(digits)) break;
    }
  }
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

std::string RandToken(int bytes, RandomSource& source) {
  if (bytes <= 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
  source.Fill(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (const std::uint8_t b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace common
