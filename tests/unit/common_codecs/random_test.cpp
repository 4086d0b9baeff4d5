#include "common/random.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace common {
namespace {

// Hands out a fixed script of bytes, then zeros.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> script) : script_(std::move(script)) {}
  void Fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_ < script_.size() ? script_[next_++] : 0;
  }

 private:
  std::vector<std::uint8_t> script_;
  std::size_t next_ = 0;
};

bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(RandToken, WritesTwoLowerHexDigitsPerByte) {
  for (const int n : {0, 1, 5, 16}) {
    const std::string token = RandToken(n);
    EXPECT_EQ(token.size(), static_cast<std::size_t>(2 * n));
    EXPECT_TRUE(IsLowerHex(token)) << token;
  }
  EXPECT_EQ(RandToken(-1), "");
  ScriptedRandom script({0x00, 0x0f, 0xa5, 0xff, 0x10});
  EXPECT_EQ(RandToken(5, script), "000fa5ff10");
}

TEST(RandNumber, StaysBelowTenToTheNWithoutLeadingZeros) {
  for (const int n : {1, 5, 9, 25}) {
    for (int i = 0; i < 200; ++i) {
      const std::string number = RandNumber(n);
      ASSERT_FALSE(number.empty());
      EXPECT_LE(number.size(), static_cast<std::size_t>(n)) << number;
      EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
      EXPECT_TRUE(number == "0" || number[0] != '0') << number;
    }
  }
  EXPECT_EQ(RandNumber(0), "0");
}

TEST(RandNumber, TakesDigitsFromUnbiasedBytes) {
  // Bytes from 250 up would favour low digits; they are redrawn.
  ScriptedRandom script({255, 250, 7, 0, 249, 13});
  EXPECT_EQ(RandNumber(4, script), "7093");
  ScriptedRandom zeros({0, 10, 20, 5});
  EXPECT_EQ(RandNumber(4, zeros), "5");
  ScriptedRandom all_zero({});
  EXPECT_EQ(RandNumber(5, all_zero), "0");
}

TEST(RandNumber, DrawsEveryDigitEvenly) {
  SeededRandom source(42);
  std::array<int, 10> counts{};
  for (int i = 0; i < 20000; ++i) ++counts[std::stoi(RandNumber(1, source))];
  for (int d = 0; d < 10; ++d) {
    EXPECT_GT(counts[d], 1800) << d;
    EXPECT_LT(counts[d], 2200) << d;
  }
}

// Requests that start in the same instant on different threads must not
// draw the same token.
TEST(RandToken, ConcurrentDrawsAreDistinct) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 2000;
  std::mutex mu;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kDraws; ++i) mine.push_back(RandToken(8));
      std::lock_guard lock(mu);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kDraws));
}

TEST(SeededRandom, RepeatsForTheSameSeed) {
  SeededRandom a(1), b(1), c(2);
  const std::string first = RandToken(16, a);
  EXPECT_EQ(first, RandToken(16, b));
  EXPECT_NE(first, RandToken(16, c));
}

TEST(ManualClock, StaysWhereItIsPut) {
  using namespace std::chrono;
  ManualClock clock(sys_days{year{2024} / 3 / 1});
  const Clock& as_clock = clock;
  EXPECT_EQ(as_clock.Now(), sys_days{year{2024} / 3 / 1});
  clock.Advance(hours(25));
  EXPECT_EQ(as_clock.Now(), sys_days{year{2024} / 3 / 2} + hours(1));
  const auto before = system_clock::now();
  EXPECT_GE(DefaultClock().Now(), before);
}

}  // namespace
}  // namespace common
