#include "analytics/clickClient/event_values.h"

#include <gtest/gtest.h>

#include "analytics/validation/uuid_column.h"
#include "common/console.h"

namespace analytics::clickClient {
namespace {

TEST(CountFromText, KeepsTheLowEightBitsOfDecimalText) {
  const std::pair<const char*, int> cases[] = {
      {"1", 1},      {"", 0},     {"abc", 0}, {"300", 44}, {"-1", -1},
      {"128", -128}, {"255", -1}, {" 1", 0},  {"1.5", 0},  {"99999999999999999999", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(CountFromText(text), expected) << text;
  }
}

TEST(CountersForEvent, ExactlyOneCounterForKnownNamesOnly) {
  EXPECT_EQ(CountersForEvent("start").start, 1u);
  EXPECT_EQ(CountersForEvent("5sView").five_s_view, 1u);
  EXPECT_EQ(CountersForEvent("firstQuartile").first_quartile, 1u);
  EXPECT_EQ(CountersForEvent("midpoint").midpoint, 1u);
  EXPECT_EQ(CountersForEvent("thirdQuartile").third_quartile, 1u);
  EXPECT_EQ(CountersForEvent("complete").complete, 1u);
  for (const char* other : {"Start", "", "pause", "completed"}) {
    const auto c = CountersForEvent(other);
    EXPECT_EQ(c.start + c.five_s_view + c.first_quartile + c.midpoint + c.third_quartile + c.complete, 0u)
        << other;
  }
}

TEST(PackedClick, PiecesByPositionAndMarker) {
  const auto v = ParsePackedClick(
      "req1__adsourceid=as1__adunitid=au1__Providerid=pr1__Publisherid=pu1__url=https://shop.example/"
      "?a=1__tagid=t1__tagtempid=tt1__pro_src_id=ps1");
  EXPECT_EQ(v.request_id, "req1");
  EXPECT_EQ(v.adsource_id, "as1");
  EXPECT_EQ(v.adunit_id, "au1");
  EXPECT_EQ(v.provider_id, "pr1");
  EXPECT_EQ(v.publisher_id, "pu1");
  EXPECT_EQ(v.url, "https://shop.example/?a=1");
  EXPECT_EQ(v.tag_id, "t1");
  EXPECT_EQ(v.tag_temp_id, "tt1");
  EXPECT_EQ(v.provider_src_id, "ps1");

  // Missing pieces and pieces without their marker are empty; a value that
  // repeats its marker is cut there.
  const auto short_form = ParsePackedClick("req2__adsourceid=as2__wrong=1");
  EXPECT_EQ(short_form.adsource_id, "as2");
  EXPECT_EQ(short_form.adunit_id, "");
  EXPECT_EQ(short_form.url, "");
  EXPECT_EQ(short_form.provider_src_id, "");
  EXPECT_EQ(ParsePackedClick("r__adsourceid=a1adsourceid=a2").adsource_id, "a1");
}

TEST(Redirects, OnlyHttpOrRelativeTargetsWithoutControlBytes) {
  for (const char* ok : {"https://shop.example/x?y=1", "http://a.b", "/local/page", "page.html"}) {
    EXPECT_TRUE(IsSafeRedirect(ok)) << ok;
  }
  for (const char* bad : {"javascript:alert(1)", "data:text/html,x", "https://a.b/\r\nSet-Cookie: x=1",
                          "vbscript:x", "/\\evil.example", "ftp://x"}) {
    EXPECT_FALSE(IsSafeRedirect(bad)) << bad;
  }
  EXPECT_EQ(RedirectLocation("", "/Click"), "/");
  EXPECT_EQ(RedirectLocation("https://a.b/c", "/Click"), "https://a.b/c");
  EXPECT_EQ(RedirectLocation("landing.html", "/Click"), "/landing.html");
  EXPECT_EQ(RedirectLocation("/abs", "/Click"), "/abs");
}

TEST(StringToUUID, MalformedTextGivesTheNilUuid) {
  EXPECT_EQ(validation::StringToUUID("00112233-4455-6677-8899-aabbccddeeff").ToString(),
            "00112233-4455-6677-8899-aabbccddeeff");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(validation::StringToUUID("not-a-uuid").IsNil());
  EXPECT_TRUE(validation::StringToUUID("").IsNil());
  const std::string err = (common::FlushConsole(), testing::internal::GetCapturedStderr());
  EXPECT_NE(err.find(" failed to parse UUID \"not-a-uuid\": invalid UUID length: 10\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find(" failed to parse UUID \"\": invalid UUID length: 0\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace analytics::clickClient
