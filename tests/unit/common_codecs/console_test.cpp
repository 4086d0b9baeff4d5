#include "common/console.h"

#include <gtest/gtest.h>

#include <chrono>

namespace common {
namespace {

TEST(RateLimitedOut, OneLinePerPeriod) {
  using namespace std::chrono_literals;
  RateLimitedOut limit(1s);
  const RateLimitedOut::Clock::time_point t0{100s};
  EXPECT_TRUE(limit.Allow(t0));
  EXPECT_FALSE(limit.Allow(t0));
  EXPECT_FALSE(limit.Allow(t0 + 999ms));
  EXPECT_TRUE(limit.Allow(t0 + 1s));
  EXPECT_FALSE(limit.Allow(t0 + 1500ms));
  EXPECT_TRUE(limit.Allow(t0 + 10s));  // a quiet spell does not bank lines
  EXPECT_FALSE(limit.Allow(t0 + 10s + 1ms));
}

}  // namespace
}  // namespace common
