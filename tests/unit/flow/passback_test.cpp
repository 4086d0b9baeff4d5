#include "addelivery/passback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using addelivery::Passback;
using addelivery::PassbackOptions;
using addelivery::structure::ToviraOutput;

struct Fixture {
  common::SeededRandom random{7};
  PassbackOptions options;
  Fixture() {
    options.common_path = "https://ads.example/";
    options.random = &random;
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
  const std::string out = Passback(ctx, "42", f.options);
  EXPECT_EQ(out.find("<b>plain</b>"), std::string::npos);
  EXPECT_NE(out.find("<div id='gpt-1'><script>"), std::string::npos);
  EXPECT_NE(out.find("googletag.pubads().refresh([slot1]);"), std::string::npos);
  EXPECT_NE(out.find("getSlotElementId() === 'gpt-1'"), std::string::npos);
  EXPECT_NE(out.find("localStorage.setItem('DFP_Delivery_42', 'true')"), std::string::npos);
}

TEST(Passback, RetryScriptOnlyWithARetryCount) {
  Fixture f;
  const std::string passback = R"({"url":"<b>p</b>","linkOrTag":"tag"})";
  ToviraOutput none = Video(passback, 0);
  EXPECT_EQ(Passback(none, "42", f.options).find("<script>"), std::string::npos);

  ToviraOutput ctx = Video(passback, 3, "3");
  const std::string out = Passback(ctx, "42", f.options);
  ASSERT_EQ(out.rfind("<div id='test-ad42'><div><b>p</b></div></div><script>", 0), 0u) << out;
  for (const char* piece : {"var retries = 3;", "'TEMPTAG_' + 'tag-1' + '42'", "setTimeout(maxset",
                            ", 5000);", "'https://ads.example/AdAsync?tagid=tag-1' + '&loc='",
                            "&Is_Libload=no&Is_vastretry=yes&rand=", "'&DFP_Delivery=' + dfp",
                            "getElementById('test-ad42')", "console.log('Fetch error:', error)"}) {
    EXPECT_NE(out.find(piece), std::string::npos) << piece;
  }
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
  EXPECT_NE(out.find("AdAsync?tagid=t%27%3C%2Fscript%3E%3Cscript%3Ealert%281%29%2F%2F%26x%3D1'"),
            std::string::npos);
  EXPECT_NE(out.find("'TEMPTAG_' + 't\\'<\\/script><script>alert(1)//&x=1' + '4\\'2'"), std::string::npos);
}

}  // namespace
