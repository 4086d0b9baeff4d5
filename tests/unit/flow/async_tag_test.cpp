#include "addelivery/async_tag.h"

#include "addelivery/ad/page_runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using addelivery::structure::ToviraOutput;

ToviraOutput Read(const std::string& raw) {
  ToviraOutput ctx;
  addelivery::ReadAsyncQuery(common::Query::Parse(raw), ctx);
  return ctx;
}

TEST(AsyncQuery, PageOrigin) {
  const struct {
    const char* query;
    const char* origin;
  } cases[] = {
      {"loc=https%3A%2F%2Fnews.example%3A8443%2Fa%2Fb%3Fq%3D1", "https://news.example:8443"},
      {"", "://"},
      {"loc=https%3A%2F%2Fnews.example%2F&trackingloc=https%3A%2F%2Fads.example%2Fx", "https://ads.example"},
      {"loc=https%3A%2F%2Fnews.example%2F&auto=yes", "://"},
      {"loc=https%3A%2F%2Fnews.example%2F&trackingloc=%3A%2F%2Fbad%20host", "https://news.example"},
      {"loc=http%3A%2F%2Fbad%20host%2F", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.query).CORSDomain, c.origin) << c.query;
}

TEST(AsyncQuery, KeysAndTheirChecks) {
  ToviraOutput ctx = Read(
      "tagid=T1&auto=yes&rand=a1B2&scrSize=1x2&tagidRand=test-ad_9&Is_Libload=no&DFP_Delivery=true"
      "&passbackcall=p&Is_vastretry=yes&adtype=PrebidPriority&priority_next=2&Is_MultiAd=yes");
  EXPECT_EQ(ctx.Tag_id, "T1");
  EXPECT_EQ(ctx.Autorefresh, "yes");
  EXPECT_EQ(ctx.Autorefreshrand, "a1B2");
  EXPECT_EQ(ctx.ScreenRes, "1x2");
  EXPECT_EQ(ctx.Viewable_Tagid, "test-ad_9");
  EXPECT_EQ(ctx.Is_Libload, "no");
  EXPECT_EQ(ctx.DFP_Delivery, "true");
  EXPECT_EQ(ctx.Passbackcall, "p");
  EXPECT_EQ(ctx.Is_vastretry, "yes");
  EXPECT_EQ(ctx.Adunit_type, "PrebidPriority");
  EXPECT_EQ(ctx.Priority_Call, 2);
  EXPECT_EQ(ctx.MultiadPrebidCal, "yes");

  const struct {
    const char* query;
    const char* rand;
    const char* tag_rand;
    const char* adtype;
    std::int64_t priority;
  } cases[] = {
      {"", "", "", "async", 0},
      {"rand=12'3&tagidRand=a%22b&adtype=prebidpriority&priority_next=x", "", "", "async", 0},
      {"rand=1-2&tagidRand=%3Cs%3E&priority_next=2x", "", "", "async", 0},
      {"rand=00042&priority_next=-1", "00042", "", "async", -1},
  };
  for (const auto& c : cases) {
    ToviraOutput checked = Read(c.query);
    EXPECT_EQ(checked.Autorefreshrand, c.rand) << c.query;
    EXPECT_EQ(checked.Viewable_Tagid, c.tag_rand) << c.query;
    EXPECT_EQ(checked.Adunit_type, c.adtype) << c.query;
    EXPECT_EQ(checked.Priority_Call, c.priority) << c.query;
  }
}

TEST(RefreshPlan, NeedsEnabledAndTwoNonZeroNumbersAndAPeriodABrowserHolds) {
  const struct {
    bool enabled;
    const char* rate;
    const char* max;
    std::int64_t period_ms;  // 0: no auto-refresh
  } cases[] = {
      {true, "30", "5", 30'000},
      {false, "30", "5", 0},
      {true, "0", "5", 0},
      {true, "30", "", 0},
      {true, "3O", "5", 0},
      {true, " 30", "5", 0},
      // The longest delay a browser timer holds is 2147483647 ms.
      {true, "2147483", "5", 2'147'483'000},
      {true, "2147484", "5", 0},
      {true, "9223372036854775807", "5", 0},
      {true, "-30", "5", 0},
  };
  for (const auto& c : cases) {
    addelivery::structure::Refresh refresh{c.enabled, c.rate, c.max};
    auto plan = addelivery::PlanRefresh(refresh);
    EXPECT_EQ(plan.Active(), c.period_ms != 0) << c.rate << "/" << c.max;
    EXPECT_EQ(plan.period_ms, c.period_ms) << c.rate;
    if (plan.Active()) {
      EXPECT_EQ(plan.max_impressions, 5);
    }
  }
}

TEST(RefreshScripts, AutoRefreshIsTheRuntimeRefreshSlot) {
  addelivery::ad::InstallPageRuntime({});
  addelivery::AutoRefreshValues v;
  v.tag_id = "T1";
  v.suffix = "777";
  v.plan = {30, 5, 30000};
  v.delivery_ad_type = "Direct";
  v.common_path = "https://ads.example/";
  v.cors_domain = "https://news.example";
  v.final_adsource_type = "B_IMG";
  v.width = 300;
  v.height = 250;
  EXPECT_EQ(addelivery::AutoRefreshScript(v),
            "<script>window.Tovira=window.Tovira||{};(Tovira.que=Tovira.que||[]).push(['refresh',"
            R"({"suffix":"777","tag":"T1","loc":"https://news.example","base":"https://ads.example/",)"
            R"("periodMs":30000,"maxImpressions":5,"display":"iframe","width":300,"height":250,)"
            R"("adType":"Direct","finalAdsourceType":"B_IMG"}]);</script>)");

  v.display = addelivery::RefreshDisplay::kInline;
  v.tag_id = "T'</script>";
  const std::string escaped = addelivery::AutoRefreshScript(v);
  EXPECT_NE(escaped.find(R"("tag":"T'\u003c/script\u003e")"), std::string::npos) << escaped;
  EXPECT_NE(escaped.find(R"("display":"inline")"), std::string::npos);
  EXPECT_EQ(escaped.find("</script>"), escaped.size() - 9);
}

TEST(AsyncResult, RawForRefreshAndMultiFormatElseDocumentWrite) {
  ToviraOutput banner;
  banner.Temp_Generation.Template_type = "1";
  EXPECT_EQ(addelivery::AsyncResult(banner, "<b>ad</b>", "<i>r</i>"),
            "var ox_name ='<'+'b>ad<'+'/b><'+'i>r<'+'/i>';\ndocument.write(ox_name);\n");
  EXPECT_EQ(addelivery::AsyncResult(banner, "", "<i>r</i>"), "var ox_name ='';\ndocument.write(ox_name);\n");

  ToviraOutput video;
  video.Temp_Generation.Template_type = "2";
  EXPECT_EQ(addelivery::AsyncResult(video, "<v>", "<i>r</i>"),
            "var ox_name ='<'+'v>';\ndocument.write(ox_name);\n");

  for (const char* multi : {"yes", "no"}) {
    ToviraOutput raw = banner;
    raw.MultiadPrebidCal = multi;
    EXPECT_EQ(addelivery::AsyncResult(raw, "<b>ad</b>", "<i>r</i>"), "<b>ad</b>");
  }
  ToviraOutput refresh = banner;
  refresh.Autorefresh = "yes";
  EXPECT_EQ(addelivery::AsyncResult(refresh, "<b>ad</b>", "<i>r</i>"), "<b>ad</b>");
}

TEST(PassbackVastUrl, EncodesBothValues) {
  EXPECT_EQ(addelivery::PassbackVastUrl("https://ads.example/", "https://v.example/vast?a=1&b=2",
                                        "https://d.example/?x=1&y=2"),
            "https://ads.example/VastGen?video=aHR0cHM6Ly92LmV4YW1wbGUvdmFzdD9hPTEmYj0y"
            "&passback=passback&passback_url=https%3A%2F%2Fd.example%2F%3Fx%3D1%26y%3D2");
}

}  // namespace
