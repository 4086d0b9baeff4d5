#include "common/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/line_log.h"
#include "support/console_text.h"

namespace common {
namespace {

using namespace std::chrono_literals;

struct Limited {
  std::vector<std::string> lines;
  RateLimitedOut out{[this](std::string_view line) { lines.emplace_back(line); }, 1s};
};

TEST(RateLimitedOut, EachTextOncePerPeriodThenTheCountLeftOut) {
  Limited limited;
  const RateLimitedOut::Clock::time_point t0{100s};
  limited.out.Out("a", t0);
  limited.out.Out("a", t0 + 10ms);
  limited.out.Out("b", t0 + 20ms);  // another text is not held back by "a"
  limited.out.Out("a", t0 + 999ms);
  limited.out.Out("a", t0 + 1s);
  limited.out.Out("a", t0 + 1500ms);
  EXPECT_EQ(limited.lines, (std::vector<std::string>{"a", "b", "(2 more lines left out: a)", "a"}));

  // A text that does not come back still gets its count once its period is over.
  limited.lines.clear();
  limited.out.Sweep(t0 + 1900ms);
  EXPECT_TRUE(limited.lines.empty());
  limited.out.Sweep(t0 + 2s);
  EXPECT_EQ(limited.lines, (std::vector<std::string>{"(1 more line left out: a)"}));

  // A quiet spell does not bank lines, and the reported text starts afresh.
  limited.lines.clear();
  limited.out.Out("a", t0 + 10s);
  limited.out.Out("a", t0 + 10s + 1ms);
  limited.out.Flush();
  EXPECT_EQ(limited.lines, (std::vector<std::string>{"a", "(1 more line left out: a)"}));
}

TEST(RateLimitedOut, DistinctTextsAreBoundedAndTheRestCounted) {
  Limited limited;
  const RateLimitedOut::Clock::time_point t0{100s};
  constexpr int kTexts = 5000;
  for (int i = 0; i < kTexts; ++i) limited.out.Out("bad value " + std::to_string(i), t0);
  ASSERT_LT(limited.lines.size(), static_cast<std::size_t>(kTexts));
  const std::size_t printed = limited.lines.size();
  limited.out.Sweep(t0 + 1s);
  ASSERT_EQ(limited.lines.size(), printed + 1);
  EXPECT_EQ(limited.lines.back(), "(" + std::to_string(kTexts - printed) + " more lines left out)");

  // The swept texts were forgotten: a new text prints again.
  limited.out.Out("bad value 0", t0 + 1s);
  EXPECT_EQ(limited.lines.back(), "bad value 0");
}

TEST(Record, OneLineWithIsoTimeZoneAndLevel) {
  // Each case: the message and the record's text after the level.
  const struct {
    std::string_view message;
    std::string_view text;
  } cases[] = {
      {"plain", "plain"},
      {"ends with a newline\n", "ends with a newline"},
      {"Winning AdType: RTB Banner Ad\n Winning Response: {}\n",
       "Winning AdType: RTB Banner Ad Winning Response: {}"},
      {"two\nlines", "two lines"},
      {"crlf\r\nnext", "crlf next"},
  };
  for (const auto& c : cases) {
    const std::string line = Record("WARN", c.message);
    ASSERT_TRUE(test_support::StartsWithStamp(line)) << line;
    EXPECT_EQ(line.substr(29, 6), " WARN ") << line;
    EXPECT_EQ(test_support::RecordMessage(line), c.text) << c.message;
  }
}

}  // namespace
}  // namespace common
