#include "addelivery/adrtb/prebid_video.h"

#include <gtest/gtest.h>

#include <string>

#include "configuration/settings.h"
#include "run_node.h"

namespace {

using addelivery::adrtb::ChooseEndOfAdForm;
using addelivery::adrtb::EndOfAdForm;
using addelivery::adrtb::PrebidVideoValues;
using addelivery::structure::ToviraOutput;

// A page without a renderer: elements, local storage, timers, requests and
// Prebid.js calls are recorded; the command queue runs at once; bids come
// back when the test calls `bidsBack(bids)`.
const char* kPageStub = R"JS(
const store = new Map(); const calls = []; const requests = []; const timers = []; const cleared = [];
const elements = {};
global.window = global; global.location = {href: 'https://pub.example/a?b=1'};
global.localStorage = {getItem: k => store.has(k) ? store.get(k) : null, setItem: (k, v) => store.set(k, String(v)),
  removeItem: k => store.delete(k), key: n => Array.from(store.keys())[n], get length() { return store.size; }};
global.setTimeout = (f, ms) => { timers.push([f, ms]); return timers.length; };
global.clearTimeout = id => cleared.push(id);
const element = id => elements[id] || (elements[id] = {id: id, innerHTML: '', style: {}, children: [],
  appendChild(c) { this.children.push(c); }, getElementsByTagName: () => []});
global.document = {getElementById: element, createElement: () => element('new' + Object.keys(elements).length),
  head: element('head')};
let answer = null;
global.XMLHttpRequest = function () { this.open = (m, u) => { this.url = u; requests.push(u); };
  this.send = () => { if (answer) { this.readyState = 4; this.responseText = answer; this.onreadystatechange && this.onreadystatechange(); } }; };
global.fetch = url => { requests.push(url); return new Promise(() => {}); };
let backHandler = null; let highest = [];
global.pbjs = {que: {push: f => f()}, removeAdUnit: c => calls.push('removeAdUnit ' + c),
  addAdUnits: u => { calls.push('addAdUnits'); global.lastUnits = u; }, onEvent: n => calls.push('onEvent ' + n),
  setConfig: c => { calls.push('setConfig'); global.lastConfig = c; },
  requestBids: r => { calls.push('requestBids ' + r.adUnitCodes.join() + ' ' + r.timeout); backHandler = r.bidsBackHandler; },
  getHighestCpmBids: () => highest, renderAd: (d, id) => calls.push('renderAd ' + id)};
global.bidsBack = bids => { highest = bids; backHandler(); };
global.toVira = {load: o => { global.loaded = o; return {on() {}, dispose() {}}; }};
)JS";

PrebidVideoValues Values(EndOfAdForm form, std::int64_t budget) {
  PrebidVideoValues v;
  v.token = "abc123def0";
  v.page_token = "feed000001";
  v.tag_id = "tag-1";
  v.budget = budget;
  v.form = form;
  v.common_path = "https://ads.example/";
  v.library_path = "https://lib.example";
  v.player_path = "https://player.example";
  v.video_source = "https://cdn.example/c.mp4";
  v.settings.MaxWidth = 300;
  v.settings.MinWidth = 298;
  v.template_type = "3";
  v.tag_type = "3";
  v.bids_json =
      R"([{"MarketPlace":"no","Bidder_Details":[{"bidder":"b1","tagid":"tag-1","priority":0,)"
      R"("priority_next":0,"floorprice":1,"BiddingCurrency":"USD","Adwon_URL":"https://t.example/won",)"
      R"("Request_URL":"https://t.example/req"}]}])";
  v.request_id = "req-1";
  v.cors_domain = "https://pub.example";
  v.passback = "<div>house</div>";
  return v;
}

testing_node::NodeRun RunPage(const std::string& script, const std::string& steps) {
  return testing_node::RunNode(std::string(kPageStub) + script + "\n" + steps);
}

TEST(PrebidVideo, EndOfAdFormChoice) {
  const struct {
    std::int64_t retry;
    const char* template_type;
    EndOfAdForm form;
  } cases[] = {{2, "3", EndOfAdForm::kRefresh},
               {1, "1", EndOfAdForm::kRefresh},
               {0, "3", EndOfAdForm::kPlain},
               {5, "2", EndOfAdForm::kPlain},
               {-1, "3", EndOfAdForm::kPlain}};
  for (const auto& c : cases)
    EXPECT_EQ(ChooseEndOfAdForm(c.retry, c.template_type), c.form) << c.retry << " " << c.template_type;
  // The plain form has no refresh and no passback refresh.
  const PrebidVideoValues plain = Values(EndOfAdForm::kPlain, 3);
  EXPECT_EQ(addelivery::adrtb::EndOfAdScript(plain).find("VideoVast"), std::string::npos);
  EXPECT_EQ(addelivery::adrtb::PassbackRefreshScript(plain, "42"), "");
}

TEST(PrebidVideo, RefreshBudgetAsksExactlyBudgetTimes) {
  const PrebidVideoValues v = Values(EndOfAdForm::kRefresh, 2);
  const std::string page = addelivery::adrtb::PrebidVideoPage(v, "42");
  const auto run = RunPage(testing_node::InlineScripts(page), R"JS(
    const disposed = []; const handlers = {};
    tvEndOfAdabc123def0({on: (n, f) => { handlers[n] = f; }, dispose: () => disposed.push(1)});
    handlers['vast.adEnd']();
    const endTimer = timers[timers.length - 1];
    requests.length = 0;
    maxsetabc123def0(); maxsetabc123def0();
    const afterTwo = store.get('TEMPTAG_tag-1abc123def0');
    maxsetabc123def0();
    console.log(JSON.stringify({delay: endTimer[1], disposed: disposed.length, asked: requests,
      afterTwo: afterTwo, left: store.has('TEMPTAG_tag-1abc123def0'), cleared: cleared.length}));
  )JS");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(R"("delay":5000,"disposed":1)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"("afterTwo":"abc123def0_0","left":false,"cleared":3)"), std::string::npos)
      << run.out;
  const std::string one =
      "https://ads.example/"
      "VideoVast?tagid=tag-1&loc=https%3A%2F%2Fpub.example%2Fa%3Fb%3D1&auto=yes&trackingloc="
      "https%3A%2F%2Fpub.example%2Fa%3Fb%3D1&rand=abc123def0&tagidRand=tag-1";
  EXPECT_NE(run.out.find(R"("asked":[")" + one + R"(",")" + one + R"("])"), std::string::npos) << run.out;
}

TEST(PrebidVideo, RefreshAnswerStartsANewAuction) {
  PrebidVideoValues v = Values(EndOfAdForm::kRefresh, 1);
  v.trackers = "_3rd_img_click: [\"https://t.example/c\"],_3rd_js_start: [\"<script>s()<\\/script>\"],";
  const std::string answer = addelivery::adrtb::VideoVastAnswer(v);
  ASSERT_FALSE(answer.empty());
  const std::string page = addelivery::adrtb::PrebidVideoPage(v, "42");
  const auto run = RunPage(testing_node::InlineScripts(page),
                           "calls.length = 0; answer = JSON.stringify(" + answer + R"JS();
    maxsetabc123def0();
    const o = Bidders_Info['adsParamsfeed000001'];
    const video = lastUnits[0].mediaTypes.video;
    console.log(JSON.stringify({calls: calls, keys: Object.keys(o.ads.eventUrls), click: o.ads.eventUrls._3rd_img_click,
      start: o.ads.eventUrls._3rd_js_start, ctx: o.context, skip: video.skip, placement: video.placement,
      renderer: video.renderer.url, retry: VastRetry, req: Bidders_Info.Bidder_Details[0].Request_Id,
      width: o.width}));
  )JS");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(R"("calls":["removeAdUnit Prebid_abc123def0","removeAdUnit Prebid_abc123def0",)"
                         R"("addAdUnits","onEvent bidRequested","onEvent bidResponse","setConfig",)"
                         R"("requestBids Prebid_abc123def0 8000"])"),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find(R"("keys":["viewable","_3rd_img_click","_3rd_js_start"],"click":["https://t.example/c"],)"
                   R"("start":["<script>s()</script>"],"ctx":"outstream","skip":1,"placement":3,)"
                   R"("renderer":"https://player.example/tovira-player.js","retry":true,"req":"req-1",)"
                   R"("width":"300"})"),
      std::string::npos)
      << run.out;
}

TEST(PrebidVideo, AuctionOutcomes) {
  const PrebidVideoValues v = Values(EndOfAdForm::kRefresh, 1);
  const std::string script = testing_node::InlineScripts(addelivery::adrtb::PrebidVideoPage(v, "42"));
  // No bid, no next level: the passback shows and its refresh is timed.
  auto run = RunPage(script, R"JS(
    const before = timers.length; bidsBack([]);
    console.log(JSON.stringify({calls: calls, passback: elements['Prebid_abc123def0'].children.length,
      timer: timers.length - before, delay: timers[timers.length - 1][1]}));
  )JS");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(R"("passback":1,"timer":1,"delay":5000)"), std::string::npos) << run.out;
  // A winner: rendered through Prebid, then the win is counted and its
  // bid_ keys cleared.
  run = RunPage(script, R"JS(
    Request_bids_abc123def0['r1'] = Bidders_Info.Bidder_Details[0]; localStorage.setItem('bid_adid_r1', 'a1');
    bidsBack([{requestId: 'r1', adId: 'a1', cpm: 2}]);
    console.log(JSON.stringify({last: calls[calls.length - 1], won: requests.indexOf('https://t.example/won') >= 0,
      keys: store.size}));
  )JS");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(R"("last":"renderAd a1","won":true,"keys":0)"), std::string::npos) << run.out;
}

TEST(PrebidVideo, HostileValuesStayData) {
  PrebidVideoValues v = Values(EndOfAdForm::kRefresh, 1);
  const std::string nasty = "x'\"</script><script>window.pwned=1</script>\xE2\x80\xA8\\";
  v.tag_id = nasty;
  v.cors_domain = nasty;
  v.seller_domain = nasty;
  v.passback = nasty;
  v.bids_json =
      R"([{"MarketPlace":"no","Bidder_Details":[{"bidder":"b1","params":{"k":"</script>\u2028'\""}}]}])";
  const std::string page = addelivery::adrtb::PrebidVideoPage(v, "42");
  const auto run = RunPage(testing_node::InlineScripts(page), R"JS(
    console.log(JSON.stringify({pwned: !!global.pwned, param: lastUnits[0].bids[0].params.k,
      asi: lastConfig.schain.config.nodes[0].asi, passback: passsbacktest}));
  )JS");
  ASSERT_EQ(run.status, 0) << run.out << page;
  // Node writes U+2028 unescaped.
  EXPECT_NE(run.out.find("\"pwned\":false,\"param\":\"</script>\xE2\x80\xA8'\\\"\""), std::string::npos)
      << run.out;
  const std::string back = R"(x'\"</script><script>window.pwned=1</script>)"
                           "\xE2\x80\xA8"
                           R"(\\")";
  EXPECT_NE(run.out.find("\"asi\":\"" + back), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"passback\":\"" + back), std::string::npos) << run.out;
  // Bidder settings that are not JSON leave the page without bidders, intact.
  v.bids_json = "[{\"Bidder_Details\": </script>";
  EXPECT_EQ(RunPage(testing_node::InlineScripts(addelivery::adrtb::PrebidVideoPage(v, "42")), "").status, 0);
}

TEST(PrebidVideo, ValuesAndOutcomeFromTheContext) {
  configuration::Settings settings;
  settings.video_source = "https://cdn.example/c.mp4";
  ToviraOutput ctx;
  ctx.Temp_Generation.Template_type = "2";
  ctx.Temp_Generation.Settings =
      R"({"vastRetry":3,"Passback":{"url":"https://p.example/i.png","linkOrTag":"link",)"
      R"("destination_url":"https://p.example/"}})";
  ctx.Tag_Generation.Tag_Type = "2";
  ctx.Adunit_type = "VideoVast";
  PrebidVideoValues v = addelivery::adrtb::MakeVideoValues(ctx, settings);
  EXPECT_EQ(ctx.Autorefreshrand.size(), 10u);
  EXPECT_EQ(ctx.Viewable_Tagid, "Prebid_" + ctx.Autorefreshrand);
  EXPECT_EQ(ctx.Video_Temp.Width, 300);
  EXPECT_EQ(ctx.Video_Temp.Height, 298);
  EXPECT_EQ(v.form, EndOfAdForm::kPlain);  // instream
  v.bids_json = "[{\"MarketPlace\":\"no\"}]";
  addelivery::adrtb::WritePrebidVideo(ctx, v, "42");
  EXPECT_EQ(ctx.Videovastresponsetype, "json");
  EXPECT_TRUE(ctx.External_ad);
  EXPECT_NE(ctx.Html.find(R"("maxWidth":300)"), std::string::npos) << ctx.Html;
  EXPECT_NE(ctx.Html.find(R"("minHeight":298)"), std::string::npos) << ctx.Html;
  EXPECT_NE(ctx.Html.find(R"("bidder_details":"[{\"MarketPlace\":\"no\"}]")"), std::string::npos) << ctx.Html;

  // A multi-format follow-up that chose the bid; an async call of a tag that
  // is no video tag leaves the markup as it was.
  ToviraOutput won = ctx;
  won.Adunit_type = "async";
  won.Is_Prebidwon = "Yes";
  addelivery::adrtb::WritePrebidVideo(won, v, "42");
  EXPECT_EQ(won.Html, "Prebidwon");
  ToviraOutput banner_tag = ctx;
  banner_tag.Adunit_type = "async";
  banner_tag.Html = "before";
  v.tag_type = "1";
  addelivery::adrtb::WritePrebidVideo(banner_tag, v, "42");
  EXPECT_EQ(banner_tag.Html, "before");
  EXPECT_EQ(banner_tag.Videovastresponsetype, "html");
}

}  // namespace

namespace {

TEST(PrebidVideo, PassbackForms) {
  using addelivery::adrtb::VideoPagePassback;
  addelivery::structure::TempPassback passback;
  passback.URL = "<script src=\"https://p.example/t.js\">\n</script>";
  passback.DestinationUrl = "https://p.example/";
  const struct {
    const char* kind;
    const char* adunit_type;
    const char* expected;
  } cases[] = {
      // It travels percent-encoded and is inserted as markup: only newlines go.
      {"js", "async", "<script src=\"https://p.example/t.js\"></script>"},
      {"tag", "async", "<script src=\"https://p.example/t.js\"></script>"},
      {"link", "async",
       "<a href='https://p.example/' target='_blank'><img src='<script src=\"https://p.example/t.js\">\n"
       "</script>' alt='' title='' border='0' /></a>"},
      {"other", "async", "<script src=\"https://p.example/t.js\">\n</script>"},
      {"link", "VideoVast", "<script src=\"https://p.example/t.js\"></script>"},
  };
  for (const auto& c : cases) {
    passback.LinkOrTag = c.kind;
    EXPECT_EQ(VideoPagePassback(passback, c.adunit_type, "", "t1"), c.expected)
        << c.kind << " " << c.adunit_type;
  }
  // A DFP passback: the GPT block for VideoVast, and elsewhere only once the
  // page reports a DFP delivery.
  passback.LinkOrTag = "tag";
  passback.DFP.DFP = true;
  passback.DFP.Div_id = "div-1";
  passback.DFP.Slot_id = "slot1";
  const std::string gpt = VideoPagePassback(passback, "VideoVast", "", "t1");
  EXPECT_EQ(gpt.rfind("<div id='div-1'><script>", 0), 0u) << gpt;
  EXPECT_NE(gpt.find("refresh([slot1])"), std::string::npos) << gpt;
  EXPECT_NE(gpt.find("localStorage.setItem('DFP_Delivery_t1', 'true')"), std::string::npos) << gpt;
  EXPECT_EQ(VideoPagePassback(passback, "async", "false", "t1").find("googletag"), std::string::npos);
  EXPECT_EQ(VideoPagePassback(passback, "async", "true", "t1"), gpt);
}

}  // namespace

namespace {

TEST(PrebidVideo, FragmentForALoadedPage) {
  PrebidVideoValues v = Values(EndOfAdForm::kRefresh, 1);
  v.with_library = false;
  const std::string page = addelivery::adrtb::PrebidVideoPage(v, "42");
  EXPECT_EQ(page.find("<script src"), std::string::npos) << page;
  EXPECT_EQ(page.find("<link"), std::string::npos) << page;
  EXPECT_EQ(page.find("<div"), std::string::npos) << page;
  // Names the first page declared are only assigned; the budget runs out
  // without touching anything undeclared.
  const auto run = RunPage(testing_node::InlineScripts(page), R"JS(
    bidsBack([]); maxsetabc123def0(); maxsetabc123def0();
    console.log(JSON.stringify({asked: requests.length, left: store.has('TEMPTAG_tag-1abc123def0')}));
  )JS");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(R"({"asked":1,"left":false})"), std::string::npos) << run.out;
}

}  // namespace
