#include "addelivery/passback.h"

#include "addelivery/ad/page_runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using addelivery::Passback;
using addelivery::PassbackOptions;
using addelivery::structure::ToviraOutput;

struct Fixture {
  PassbackOptions options;
  Fixture() {
    options.common_path = "https://ads.example/";
    addelivery::ad::InstallPageRuntime({});
  }
};

ToviraOutput Banner(const std::string& settings) {
  ToviraOutput ctx;
  ctx.Temp_Generation.Template_type = "1";
  ctx.Temp_Generation.Settings = settings;
  ctx.Banner_Template.Width = 728;
  ctx.Banner_Template.Height = 90;
  ctx.Tag_id = "tag-1";
  return ctx;
}

ToviraOutput Video(const std::string& passback, int retry = 0, const std::string& type = "2") {
  ToviraOutput ctx;
  ctx.Temp_Generation.Template_type = type;
  ctx.Temp_Generation.Settings =
      "{\"Passback\":" + passback + ",\"vastRetry\":" + std::to_string(retry) + "}";
  ctx.Tag_id = "tag-1";
  return ctx;
}

TEST(Passback, BannerSnippets) {
  Fixture f;
  const struct {
    const char* settings;
    const char* expected;
  } cases[] = {
      {R"({"Passback":{"url":"<!--//<![CDATA[<b>ad</b>//]]>-->","linkOrTag":"tag"}})",
       "<div id='test-ad42'><div><b>ad</b></div></div>"},
      {R"({"Passback":{"url":"https://p.example/i.png","linkOrTag":"link","destination_url":"https://p.example/"}})",
       "<div id='test-ad42'><a href='https://p.example/' target='_blank'><img src='https://p.example/i.png' "
       "width='728' height='90' alt='' title='' border='0' /></a></div>"},
      {R"({"Passback":{"url":"x","linkOrTag":"other"}})", "<div id='test-ad42'></div>"},
      {"not json", "<div id='test-ad42'></div>"},
  };
  for (const auto& c : cases) {
    ToviraOutput ctx = Banner(c.settings);
    EXPECT_EQ(Passback(ctx, "42", f.options), c.expected) << c.settings;
    EXPECT_EQ(ctx.Viewable_Tagid, "");
  }
}

TEST(Passback, VideoSnippets) {
  Fixture f;
  const struct {
    const char* passback;
    const char* snippet;
  } cases[] = {
      {R"({"url":"<!--//<![CDATA[<i>v</i>//]]>-->","linkOrTag":"tag"})", "<div><i>v</i></div>"},
      {R"({"url":"https://p.example/i.png","linkOrTag":"link","destination_url":"https://d.example/"})",
       "<a href='https://d.example/' target='_blank'><img src='https://p.example/i.png' width='300' "
       "height='250' alt='' title='' border='0' /></a>"},
      {R"({"url":"https://p.example/\n    px.gif","linkOrTag":"img"})",
       "<img src='https://p.example/  px.gif' width='300' height='250' alt='' style='width: 0px; height: "
       "0px;' "
       "/>"},
      {R"({"url":"<iframe\\\\ src='a'>\n   </iframe>","linkOrTag":"iframe"})",
       "<div><iframe src='a'>  </iframe></div>"},
      {R"({"url":"<!--//<![CDATA[<script>a()</script>\n<script>b()</scr\"+\"ipt>//]]>-->","linkOrTag":"js"})",
       "<div><script>a()</script><script>b()</script></div>"},
      {R"({"url":"x","linkOrTag":""})", ""},
  };
  for (const auto& c : cases) {
    ToviraOutput ctx = Video(c.passback);
    EXPECT_EQ(Passback(ctx, "42", f.options), std::string("<div id='test-ad42'>") + c.snippet + "</div>")
        << c.passback;
    EXPECT_EQ(ctx.Viewable_Tagid, "test-ad42");
  }
}

TEST(Passback, GooglePublisherTagOnlyWhenThePageAsksForIt) {
  Fixture f;
  const std::string passback =
      R"({"url":"<b>plain</b>","linkOrTag":"tag","dfp":{"dfp":true,"slot_id":"slot1","div_id":"gpt-1"}})";
  ToviraOutput ctx = Video(passback);
  ctx.DFP_Delivery = "false";
  EXPECT_EQ(Passback(ctx, "42", f.options), "<div id='test-ad42'><div><b>plain</b></div></div>");

  ctx.DFP_Delivery = "true";
  EXPECT_EQ(Passback(ctx, "42", f.options),
            "<div id='test-ad42'><div><div id='gpt-1'></div></div></div>"
            "<script>window.Tovira=window.Tovira||{};(Tovira.que=Tovira.que||[]).push(['passback',"
            R"({"suffix":"42","tag":"tag-1","holder":"test-ad42","retries":0,"base":"https://ads.example/",)"
            R"("dfpDiv":"gpt-1","gpt":{"slot":"slot1","div":"gpt-1"}}]);</script>)");
}

TEST(Passback, RetryThroughThePageRuntimeOnlyWithARetryCount) {
  Fixture f;
  const std::string passback = R"({"url":"<b>p</b>","linkOrTag":"tag"})";
  ToviraOutput none = Video(passback, 0);
  EXPECT_EQ(Passback(none, "42", f.options).find("<script"), std::string::npos);

  ToviraOutput ctx = Video(passback, 3, "3");
  EXPECT_EQ(Passback(ctx, "42", f.options),
            "<div id='test-ad42'><div><b>p</b></div></div>"
            "<script>window.Tovira=window.Tovira||{};(Tovira.que=Tovira.que||[]).push(['passback',"
            R"({"suffix":"42","tag":"tag-1","holder":"test-ad42","retries":3,"base":"https://ads.example/"}]);)"
            "</script>");

  // With the runtime installed, the answer loads it from this server first.
  addelivery::ad::InstallPageRuntime(addelivery::ad::MakeRuntimeScript("/* runtime */"));
  const std::string loaded = Passback(ctx, "42", f.options);
  const std::string tag = "<script src='https://ads.example" + addelivery::ad::PageRuntime().path + "'></script>";
  EXPECT_NE(loaded.find("</div>" + tag + "<script>window.Tovira"), std::string::npos) << loaded;
  addelivery::ad::InstallPageRuntime({});
}

TEST(Passback, OtherTemplateTypeGivesTheEmptyContainer) {
  Fixture f;
  ToviraOutput ctx = Video(R"({"url":"<b>p</b>","linkOrTag":"tag"})", 3, "4");
  EXPECT_EQ(Passback(ctx, "42", f.options), "<div id='test-ad42'></div>");
}

TEST(Passback, RequestValuesAreEscapedForTheirContext) {
  Fixture f;
  ToviraOutput ctx = Video(R"({"url":"<b>p</b>","linkOrTag":"tag"})", 2);
  ctx.Tag_id = "t'</script><script>alert(1)//&x=1";
  const std::string out = Passback(ctx, "4'2", f.options);
  EXPECT_EQ(out.rfind("<div id='test-ad4&#39;2'>", 0), 0u);
  EXPECT_EQ(out.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(out.find(R"("tag":"t'\u003c/script\u003e\u003cscript\u003ealert(1)//\u0026x=1")"), std::string::npos)
      << out;
}

TEST(Passback, RuntimeScriptPathCarriesItsChecksum) {
  const auto a = addelivery::ad::MakeRuntimeScript("one");
  const auto b = addelivery::ad::MakeRuntimeScript("two");
  EXPECT_NE(a.path, b.path);
  EXPECT_EQ(a.path, addelivery::ad::MakeRuntimeScript("one").path);
  EXPECT_EQ(a.path.rfind("/rt/", 0), 0u);
  EXPECT_EQ(a.path.size(), std::string("/rt/01234567/tovira-runtime.js").size());
}

}  // namespace
