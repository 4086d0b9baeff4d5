// The walk's decisions over records: level order, start index, gathering a
// level, the path a level takes and the reset between levels.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addelivery/adunit/waterfall.h"
#include "fixtures.h"

namespace waterfall_test {
namespace {

namespace adunit = addelivery::adunit;
namespace structure = addelivery::structure;
namespace fetching = addelivery::fetching;

// Keeps input order and duplicates, so comparing its result with an expected list checks the order
// of gathered sources as well as which ones survived.
std::vector<std::string> Ids(const std::vector<structure::AdSourceDetails>& sources) {
  std::vector<std::string> ids;
  for (const auto& source : sources) ids.push_back(source.Adsourceid);
  return ids;
}

// Each key must come out once, in ascending order, whatever the order or repetition of the input.
// An unaccepted key is dropped without disturbing the rest: "priority_9" and the capitalised
// "Priority_1" both vanish, leaving only "priority_4".
TEST(PriorityChecker, OrdersByRankAndKeepsEachLevelOnce) {
  using Keys = std::vector<std::string>;
  struct Case {
    Keys in, out;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"priority_5", "priority_3"}, {"priority_3", "priority_5"}},
      {{"priority_2", "priority_1", "priority_2", "priority_1"}, {"priority_1", "priority_2"}},
      {{"priority_4", "priority_9", "Priority_1"}, {"priority_4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(adunit::PriorityChecker(c.in), c.out);
}

// An async call takes its start from MultiAdformatPriority only when the multiad value is exactly
// "yes"; "Yes" or an empty value gives 0. The number must parse as a whole, so "2x" yields 0
// rather than 2. A PrebidPriority call starts at Priority_Call instead: with 1 there and 3 in the
// query, the answer is 1.
TEST(StartIndex, FromTheCallbackOrTheResumedLevel) {
  struct Case {
    const char* adunit_type;
    const char* multiad;
    const char* raw_query;
    std::int64_t priority_call;
    std::int64_t start;
  };
  const std::vector<Case> cases = {
      {"async", "", "MultiAdformatPriority=2", 0, 0},
      {"async", "yes", "MultiAdformatPriority=2", 0, 2},
      {"async", "yes", "MultiAdformatPriority=two", 0, 0},
      {"async", "yes", "MultiAdformatPriority=2x", 0, 0},
      {"async", "yes", "", 0, 0},
      {"async", "Yes", "MultiAdformatPriority=2", 0, 0},
      {"PrebidPriority", "yes", "MultiAdformatPriority=3", 1, 1},
      {"PrebidPriority", "", "", 4, 4},
  };
  for (const Case& c : cases) {
    structure::ToviraOutput ctx;
    auto request = std::make_shared<net::HttpRequest>();
    // The raw string and the parsed query are filled from the same text, so the request is
    // consistent whichever of the two StartIndex reads.
    request->raw_query = c.raw_query;
    request->query = common::Query::Parse(c.raw_query);
    ctx.R = request;
    ctx.Adunit_type = c.adunit_type;
    ctx.MultiadPrebidCal = c.multiad;
    ctx.Priority_Call = c.priority_call;
    EXPECT_EQ(adunit::StartIndex(ctx), c.start) << c.adunit_type << " " << c.multiad << " " << c.raw_query;
  }
}

// A marketplace contributes when its Status is "1" and it is not marked deleted. The third entry
// shows that deletion outweighs an active status, and the first that an unset Is_Deleted counts as
// not deleted. Ids from one marketplace keep their order.
TEST(Gathering, OnlyActiveMarketplacesContributeSources) {
  std::vector<fetching::MarketplaceSources> markets(3);
  markets[0].Marketplace.Status = "1";
  markets[0].Adsources = {{"m1"}, {"m2"}};
  markets[1].Marketplace.Status = "0";
  markets[1].Adsources = {{"off"}};
  markets[2].Marketplace.Status = "1";
  markets[2].Marketplace.Is_Deleted = "1";
  markets[2].Adsources = {{"deleted"}};
  EXPECT_EQ(adunit::MarketplaceAdsourceIds(markets), (std::vector<std::string>{"m1", "m2"}));
}

// Gives the gathering tests a 300 by 250 template and environment "1". A source's Env_Type and,
// for marketplace banners, its size are judged against these values.
structure::ToviraOutput DesktopBannerContext() {
  structure::ToviraOutput ctx;
  ctx.Globalvariable.Environment = "1";
  ctx.Banner_Template.Height = 250;
  ctx.Banner_Template.Width = 300;
  return ctx;
}

// The size check depends on both origin and format. At width 728 the marketplace banner is dropped
// while the direct banner stays, and the marketplace video stays at 640 because the template does
// not bind it. The direct source with Env_Type "2" is refused under environment "1". Marketplace
// sources come before direct ones in the result.
TEST(Gathering, MarketplaceBannersMustFitTheTemplateDirectOnesNeedNot) {
  structure::ToviraOutput ctx = DesktopBannerContext();
  auto small_market = Source("market-728", "B_IMG");
  small_market.Width = 728;
  auto video_market = Source("market-video", "V_VAST", "Video");
  video_market.Width = 640;
  auto small_direct = Source("direct-728", "B_IMG");
  small_direct.Width = 728;
  auto mobile_direct = Source("direct-mobile", "B_IMG");
  mobile_direct.Env_Type = "2";

  adunit::GatheredLevel level = adunit::GatherLevel(
      ctx, adunit::LevelMarketplaces::kListed, {small_market, Source("market-fit", "B_HTML"), video_market},
      {small_direct, mobile_direct});
  EXPECT_TRUE(level.passed);
  EXPECT_EQ(Ids(level.sources), (std::vector<std::string>{"market-fit", "market-video", "direct-728"}));
  EXPECT_TRUE(ctx.MultiAdFormat);
  EXPECT_FALSE(ctx.PrebidConnected);

  // A level whose only passing source is a misfit marketplace banner still
  // counts as passed, with nothing to process.
  structure::ToviraOutput other = DesktopBannerContext();
  // A fresh context keeps flags set by the first call out of this one. Callers can't take passed
  // to mean that sources is non-empty, since the misfit is removed without withdrawing the pass.
  level = adunit::GatherLevel(other, adunit::LevelMarketplaces::kListed, {small_market}, {});
  EXPECT_TRUE(level.passed);
  EXPECT_TRUE(level.sources.empty());
}

// PrebidConnected turns true when a prebid source passes, from either origin. MultiAdFormat
// depends on whether marketplaces are listed: without them, a passing prebid source raises it and
// other sources leave the earlier value alone; with them listed but yielding no source, an earlier
// true is cleared even though direct prebid passed.
TEST(Gathering, PrebidAndMixedFormatFlags) {
  struct Case {
    const char* name;
    bool has_marketplaces;
    std::vector<structure::AdSourceDetails> market, direct;
    bool multi_before;
    bool passed, prebid_connected, multi_after;
  };
  // Status "0" makes the source fail screening, which shows that the flags follow sources that
  // pass, not those merely offered.
  auto failing_prebid = Source("pb-off", "B_PBID");
  failing_prebid.Status = "0";
  const std::vector<Case> cases = {
      {"direct prebid without marketplaces", false, {}, {Source("pb", "B_PBID")}, false, true, true, true},
      {"direct non-prebid keeps the flag", false, {}, {Source("img", "B_IMG")}, true, true, false, true},
      {"failing prebid sets nothing", false, {}, {failing_prebid}, false, false, false, false},
      {"marketplaces listed but none active", true, {}, {Source("pb", "V_PBID")}, true, true, true, false},
      {"marketplace prebid", true, {Source("mpb", "B_PBID")}, {}, false, true, true, true},
      {"nothing at all", false, {}, {}, false, false, false, false},
  };
  for (const Case& c : cases) {
    structure::ToviraOutput ctx = DesktopBannerContext();
    ctx.MultiAdFormat = c.multi_before;
    // The enum is passed separately because an empty market list is ambiguous: it can mean that no
    // marketplaces are listed or that the listed ones gave nothing, and the two cases treat
    // MultiAdFormat differently.
    adunit::GatheredLevel level = adunit::GatherLevel(
        ctx, c.has_marketplaces ? adunit::LevelMarketplaces::kListed : adunit::LevelMarketplaces::kNone,
        c.market, c.direct);
    EXPECT_EQ(level.passed, c.passed) << c.name;
    EXPECT_EQ(ctx.PrebidConnected, c.prebid_connected) << c.name;
    EXPECT_EQ(ctx.MultiAdFormat, c.multi_after) << c.name;
  }
}

TEST(LevelPath, ChoiceFollowsTheScreenedListsAndTheCallback) {
  // Rows are filled by position and most fields are bool, so swapping two values still compiles
  // and silently changes the case. The before fields seed the context; the after fields are what
  // ChooseLevelPath must leave in it.
  struct Case {
    const char* name;
    bool direct, rtb, prebid;
    const char* multiad;
    bool next_priority;
    bool multi_format_before;
    bool multiads_before;
    adunit::LevelPlan plan;
    bool multiads_after, multi_format_after;
  };
  using P = adunit::LevelPlan;
  // One surviving list gives a single path and clears Multiads. Direct alone keeps a MultiAdFormat
  // that was already set and turns multi_bidding on, while prebid alone clears it. Two lists set
  // MultiAdFormat: without prebid they compete on price, with it the prebid path is taken first. A
  // "yes" callback then chooses pricing when next_priority is false, or prebid again when it is
  // true. Any plan P{} selects no path.
  const std::vector<Case> cases = {
      {"direct only", true, false, false, "", false, false, true, P{false, true, false, false}, false, false},
      {"rtb only", false, true, false, "", false, false, true, P{false, false, true, false}, false, false},
      {"prebid only clears the format flag", false, false, true, "", false, true, true,
       P{true, false, false, false}, false, false},
      {"nothing survived", false, false, false, "", false, false, true, P{}, true, false},
      {"direct and rtb race on price", true, true, false, "", false, false, false, P{false, true, true, true},
       true, true},
      {"direct on a mixed level renders itself", true, false, false, "", false, true, false,
       P{false, true, false, true}, false, true},
      {"prebid page for a mixed level", true, false, true, "", false, false, false,
       P{true, false, false, true}, false, true},
      {"callback at the start level prices", true, false, true, "yes", false, false, false,
       P{false, true, false, true}, true, true},
      {"callback at a later level shows prebid", false, true, true, "yes", true, false, false,
       P{true, false, false, true}, true, true},
      {"other callback value does nothing", true, true, false, "no", false, false, false, P{}, false, true},
  };
  for (const Case& c : cases) {
    structure::ToviraOutput ctx;
    if (c.direct) ctx.DrtadsourceRes.push_back(Source("d", "B_IMG"));
    if (c.rtb) ctx.RTBAdsourcesRes.push_back(Source("r", "B_HTML"));
    if (c.prebid) ctx.PrebidAdsources.push_back(Source("p", "B_PBID"));
    ctx.MultiadPrebidCal = c.multiad;
    ctx.NextPriority = c.next_priority;
    ctx.MultiAdFormat = c.multi_format_before;
    ctx.Multiads = c.multiads_before;
    const adunit::LevelPlan plan = adunit::ChooseLevelPath(ctx);
    // Comparing the plan field by field makes a failure name the path that differs, alongside the
    // case name.
    EXPECT_EQ(plan.prebid, c.plan.prebid) << c.name;
    EXPECT_EQ(plan.direct, c.plan.direct) << c.name;
    EXPECT_EQ(plan.programmatic, c.plan.programmatic) << c.name;
    EXPECT_EQ(plan.multi_bidding, c.plan.multi_bidding) << c.name;
    EXPECT_EQ(ctx.Multiads, c.multiads_after) << c.name;
    EXPECT_EQ(ctx.MultiAdFormat, c.multi_format_after) << c.name;
  }
}

TEST(LevelReset, ClearsWorkingListsAndLevelFlagsOnly) {
  structure::ToviraOutput ctx;
  // Deducing this braced list needs every pointer to have the same type, so a list with another
  // element type can't simply be added. A new working list belongs in both loops: filled here,
  // checked after the reset.
  for (auto* list : {&ctx.Drtadsource, &ctx.DrtadsourceRes, &ctx.Prgrmadsource, &ctx.PrgrmadsourceRes,
                     &ctx.MPadsource, &ctx.RTBAdsources, &ctx.RTBAdsourcesRes, &ctx.PrebidAdsources,
                     &ctx.MPRTBAdsources, &ctx.MPPrebidAdsources}) {
    list->push_back(Source("x", "B_IMG"));
  }
  // Starting all four flags at true makes a cleared flag distinguishable from one left alone.
  ctx.PrebidConnected = ctx.NextPriority = ctx.Multiads = ctx.MultiAdFormat = true;
  ctx.DrtPrice = 3;
  ctx.Html = "<div>";
  adunit::ResetLevel(ctx);
  for (auto* list : {&ctx.Drtadsource, &ctx.DrtadsourceRes, &ctx.Prgrmadsource, &ctx.PrgrmadsourceRes,
                     &ctx.MPadsource, &ctx.RTBAdsources, &ctx.RTBAdsourcesRes, &ctx.PrebidAdsources,
                     &ctx.MPRTBAdsources, &ctx.MPPrebidAdsources}) {
    EXPECT_TRUE(list->empty());
  }
  EXPECT_FALSE(ctx.PrebidConnected);
  EXPECT_FALSE(ctx.NextPriority);
  // These two flags outlive the reset, so the next level starts with the earlier values.
  // GatherLevel can leave MultiAdFormat unchanged, and ChooseLevelPath then acts on what was
  // carried over.
  EXPECT_TRUE(ctx.Multiads);
  EXPECT_TRUE(ctx.MultiAdFormat);
  // The price and markup already stored in the context must also survive moving between levels.
  EXPECT_EQ(ctx.DrtPrice, 3);
  EXPECT_EQ(ctx.Html, "<div>");
}

}  // namespace
}  // namespace waterfall_test
