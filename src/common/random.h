#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>

// Random numbers and tokens for element suffixes, tokens and ids.
//
// The default source is cryptographic and safe to share between threads:
// each draw comes from OpenSSL's generator (per-thread instances seeded from
// the kernel), so concurrent requests never draw the same value because they
// started in the same clock tick. Tests pass their own source.
namespace common {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` with uniformly distributed bytes.
  virtual void Fill(std::span<std::uint8_t> out) = 0;
};

// The process-wide cryptographic source. Throws std::runtime_error only when
// the system can supply no randomness at all.
RandomSource& SystemRandom();

// A reproducible source for tests: the same seed gives the same bytes.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  void Fill(std::span<std::uint8_t> out) override;

 private:
  std::mt19937_64 engine_;
};

// A uniform random integer in [0, 10^digits), in decimal without leading
// zeros ("0" for digits <= 0). Any number of digits is supported.
std::string RandNumber(int digits, RandomSource& source = SystemRandom());

// `bytes` random bytes written as 2 * bytes lower-case hexadecimal digits
// (empty for bytes <= 0).
std::string RandToken(int bytes, RandomSource& source = SystemRandom());

}  // namespace common
