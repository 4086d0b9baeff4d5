#include "addelivery/delivery/direct_ad.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace addelivery::delivery {
namespace {

namespace asio = boost::asio;
using structure::AdSourceDetails;

AdSourceDetails Ad(std::string id, std::string price, std::string pacing = "", std::string format = "Banner",
                   std::string env = "1") {
  AdSourceDetails a;
  a.Adsourceid = std::move(id);
  a.Bidprice = std::move(price);
  a.Capping.Pacing = std::move(pacing);
  a.Adformat = std::move(format);
  a.Env_Type = std::move(env);
  a.Adtype = a.Adformat == "Video" ? "V_LINEAR" : "B_IMG";
  a.Provider = "prov-" + a.Adsourceid;
  a.Publisher = "pub-" + a.Adsourceid;
  return a;
}

TEST(ArrayChecker, RanksOnlyWhenSourcesDiffer) {
  struct Case {
    const char* name;
    std::vector<AdSourceDetails> list;
    bool want;
  };
  const Case cases[] = {
      {"one source", {Ad("a", "1")}, true},
      {"alike", {Ad("a", "1", "even"), Ad("b", "1")}, false},
      {"ids and pacing do not count", {Ad("a", "1", "asap"), Ad("b", "1", "even"), Ad("c", "1")}, false},
      {"price text compared as stored", {Ad("a", "1.0"), Ad("b", "1")}, true},
      {"environment differs", {Ad("a", "1"), Ad("b", "1", "", "Banner", "2")}, true},
      {"format differs", {Ad("a", "1"), Ad("b", "1", "", "Video")}, true},
      {"only the last differs", {Ad("a", "1"), Ad("b", "1"), Ad("c", "2")}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ArrayChecker(c.list), c.want) << c.name;
}

TEST(HighestCPMCal, FirstOfTheHighest) {
  struct Case {
    const char* name;
    std::vector<AdSourceDetails> list;
    std::string want;
  };
  const Case cases[] = {
      {"first of equal highest", {Ad("a", "2"), Ad("b", "3.5"), Ad("c", "3.5")}, "b"},
      {"single", {Ad("a", "0")}, "a"},
      {"unreadable counts as 0", {Ad("a", "abc"), Ad("b", "0.5")}, "b"},
      {"unreadable ties with 0", {Ad("a", "0"), Ad("b", "abc")}, "a"},
      {"raw numbers, not texts", {Ad("a", "9"), Ad("b", "10")}, "b"},
      {"negative first", {Ad("a", "-1"), Ad("b", "0")}, "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(HighestCPMCal(c.list).Adsourceid, c.want) << c.name;
}

TEST(RenderKind, ByTemplateAndFormat) {
  EXPECT_EQ(WinnerRenderKind("1", "Banner"), RenderKind::kBanner);
  EXPECT_EQ(WinnerRenderKind("1", "Video"), RenderKind::kVideo);
  EXPECT_EQ(WinnerRenderKind("2", "Banner"), RenderKind::kVideo);
  EXPECT_EQ(WinnerRenderKind("3", "Video"), RenderKind::kVideo);
  EXPECT_EQ(WinnerRenderKind("4", "Banner"), RenderKind::kNothing);
  EXPECT_EQ(RandomRenderKind("1"), RenderKind::kBanner);
  EXPECT_EQ(RandomRenderKind("3"), RenderKind::kVideo);
  EXPECT_EQ(RandomRenderKind(""), RenderKind::kNothing);
}

TEST(DrawRandomAd, PrefersAsapThenEvenAndCoversTheGroup) {
  struct Case {
    const char* name;
    std::vector<AdSourceDetails> list;
    std::set<std::string> allowed;
    bool record;
  };
  const Case cases[] = {
      {"asap over even", {Ad("e", "1", "even"), Ad("a", "1", "asap"), Ad("n", "1")}, {"a"}, true},
      {"even over none", {Ad("n", "1"), Ad("e", "1", "even")}, {"e"}, true},
      {"any of the asap ones",
       {Ad("a1", "1", "asap"), Ad("e", "1", "even"), Ad("a2", "1", "asap")},
       {"a1", "a2"},
       true},
      {"no pacing: not recorded",
       {Ad("n1", "1"), Ad("n2", "1", "other"), Ad("n3", "1")},
       {"n1", "n2", "n3"},
       false},
  };
  for (const auto& c : cases) {
    std::set<std::string> seen;
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
      common::SeededRandom random(seed);
      const auto pick = DrawRandomAd(c.list, random);
      ASSERT_TRUE(pick) << c.name;
      EXPECT_EQ(pick->record_delivery, c.record) << c.name;
      seen.insert(c.list.at(pick->index).Adsourceid);
    }
    EXPECT_EQ(seen, c.allowed) << c.name;  // only the preferred group, every member of it
  }
  common::SeededRandom a(7);
  common::SeededRandom b(7);
  const std::vector<AdSourceDetails> list = {Ad("x", "1"), Ad("y", "1"), Ad("z", "1")};
  EXPECT_EQ(DrawRandomAd(list, a)->index, DrawRandomAd(list, b)->index);
  EXPECT_FALSE(DrawRandomAd({}, a));
}

// What the choice did, in order.
using Log = std::vector<std::string>;

asio::awaitable<void> Note(std::shared_ptr<Log> log, std::string line) {
  log->push_back(std::move(line));
  co_return;
}

// Doubles the price; a price of 99 has no rate into the bidding currency.
asio::awaitable<std::optional<double>> Double(double price) {
  if (price == 99) co_return std::nullopt;
  co_return price * 2;
}

asio::awaitable<capping::Admission> Decide(std::shared_ptr<Log> log, std::string line,
                                           capping::Admission admission) {
  log->push_back(std::move(line));
  co_return admission;
}

struct Fixture {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  common::SeededRandom random{1};
  std::set<std::string> refused;  // sources over their cap
  bool video_markup = true;
  structure::ToviraOutputPtr ctx = std::make_shared<structure::ToviraOutput>();

  DirectServices Services() {
    DirectServices s;
    auto l = log;
    s.banner = [l](AdSourceDetails a, structure::ToviraOutputPtr) {
      return Note(l, "banner " + a.Adsourceid + " " + a.Bidprice);
    };
    if (video_markup) {
      s.video = [l](AdSourceDetails a, structure::ToviraOutputPtr) {
        return Note(l, "video " + a.Adsourceid + " " + a.Bidprice);
      };
    }
    const std::set<std::string> over = refused;
    s.admit = [l, over](AdSourceDetails a, capping::CapEnforcement enforcement) {
      const bool refuse = over.contains(a.Adsourceid) && enforcement == capping::CapEnforcement::kEnforce;
      return Decide(l, (refuse ? "refused " : "count ") + a.Adsourceid + " " + a.Capping.Pacing,
                    refuse ? capping::Admission::kRefused : capping::Admission::kAdmitted);
    };
    s.convert = [](double price, std::string, std::string) { return Double(price); };
    s.random = &random;
    return s;
  }

  void Run(std::vector<AdSourceDetails> survivors) {
    asio::io_context ioc;
    asio::co_spawn(ioc, DirectAD(ctx, std::move(survivors), Services()), asio::detached);
    ioc.run();
  }
};

TEST(DirectAD, RankedWinnerIsCountedThenRendered) {
  Fixture f;
  f.ctx->Temp_Generation.Template_type = "1";
  f.Run({Ad("solo", "1.25", "even")});
  EXPECT_EQ(*f.log, (Log{"count solo even", "banner solo 2.5"}));
  EXPECT_EQ(f.ctx->Adsource_id, "solo");
  EXPECT_EQ(f.ctx->Provider_id, "prov-solo");
  EXPECT_EQ(f.ctx->Publisher_id, "pub-solo");

  Fixture video;
  video.ctx->Temp_Generation.Template_type = "1";
  video.Run({Ad("b", "2"), Ad("v", "3", "", "Video")});
  EXPECT_EQ(*video.log, (Log{"video v 6"}));  // no pacing: nothing counted

  // Nothing renders: nothing is counted.
  Fixture none;
  none.ctx->Temp_Generation.Template_type = "7";
  none.Run({Ad("b", "2", "asap")});
  EXPECT_TRUE(none.log->empty());
}

TEST(DirectAD, UnpricedWinnerIsPassedOverUncounted) {
  // A price that cannot be converted is not sold, and its cap is not touched.
  Fixture ranked;
  ranked.ctx->Temp_Generation.Template_type = "1";
  ranked.Run({Ad("low", "1", "even"), Ad("top", "99", "asap")});
  EXPECT_EQ(*ranked.log, (Log{"count low even", "banner low 2"}));

  Fixture drawn;
  drawn.ctx->Temp_Generation.Template_type = "1";
  drawn.Run({Ad("a", "99", "asap"), Ad("b", "99", "asap")});
  EXPECT_TRUE(drawn.log->empty());
}

TEST(DirectAD, RefusedWinnerMakesWayForTheNextCandidate) {
  // Ranked: the best-priced source is over its cap, the next price wins.
  Fixture ranked;
  ranked.ctx->Temp_Generation.Template_type = "1";
  ranked.refused = {"top"};
  ranked.Run({Ad("low", "1", "even"), Ad("top", "3", "asap"), Ad("mid", "2", "even")});
  EXPECT_EQ(*ranked.log, (Log{"refused top asap", "count mid even", "banner mid 4"}));
  EXPECT_EQ(ranked.ctx->Adsource_id, "mid");

  // Drawn: the "asap" source is refused, the "even" one is drawn instead.
  Fixture drawn;
  drawn.ctx->Temp_Generation.Template_type = "1";
  drawn.refused = {"fast"};
  drawn.Run({Ad("fast", "1", "asap"), Ad("slow", "1", "even"), Ad("plain", "1")});
  EXPECT_EQ(drawn.log->front(), "refused fast asap");
  EXPECT_EQ(drawn.log->back(), "banner slow 2");
  EXPECT_EQ(drawn.log->size(), 3u);

  // All refused: nothing is delivered from this level.
  Fixture all;
  all.ctx->Temp_Generation.Template_type = "1";
  all.refused = {"a", "b"};
  all.Run({Ad("a", "1", "asap"), Ad("b", "2", "even")});
  EXPECT_EQ(*all.log, (Log{"refused b even", "refused a asap"}));

  // Ad units of the adapter flow are not capped: counted, never refused.
  Fixture adapter;
  adapter.ctx->Temp_Generation.Template_type = "1";
  adapter.ctx->Adunit_type = "Adapter";
  adapter.refused = {"a"};
  adapter.Run({Ad("a", "1", "asap")});
  EXPECT_EQ(*adapter.log, (Log{"count a asap", "banner a 2"}));
}

TEST(DirectAD, WinnerThatNoMarkupShowsIsNotCounted) {
  // A winner of a kind banner markup does not know: not counted; the markup
  // step still runs (it records the win and shows nothing).
  Fixture unknown;
  unknown.ctx->Temp_Generation.Template_type = "1";
  AdSourceDetails odd = Ad("odd", "1", "asap");
  odd.Adtype = "B_XYZ";
  unknown.Run({odd});
  EXPECT_EQ(*unknown.log, (Log{"banner odd 2"}));

  // A paced video source drawn for a banner template.
  Fixture drawn;
  drawn.ctx->Temp_Generation.Template_type = "1";
  drawn.Run({Ad("v", "1", "even", "Video"), Ad("w", "1", "", "Video")});
  EXPECT_EQ(*drawn.log, (Log{"banner v 2"}));

  // Without video markup a video winner is not counted either.
  Fixture novideo;
  novideo.video_markup = false;
  novideo.ctx->Temp_Generation.Template_type = "2";
  novideo.Run({Ad("v", "1", "even", "Video")});
  EXPECT_TRUE(novideo.log->empty());
}

TEST(DirectAD, AlikeSourcesAreDrawnWithPacingFirst) {
  Fixture f;
  f.ctx->Temp_Generation.Template_type = "1";
  f.Run({Ad("plain", "1"), Ad("paced", "1", "even")});
  EXPECT_EQ(*f.log, (Log{"count paced even", "banner paced 2"}));
}

TEST(DirectAD, MultiFormatLevelOnlyRecordsThePrice) {
  Fixture f;
  f.ctx->Temp_Generation.Template_type = "2";
  f.ctx->Multiads = true;
  f.Run({Ad("a", "2"), Ad("b", "0.000004", "asap")});
  EXPECT_TRUE(f.log->empty());
  EXPECT_DOUBLE_EQ(f.ctx->DrtPrice, 4);
  EXPECT_EQ(f.ctx->MultiAdFinalDir.Adsourceid, "a");
  EXPECT_EQ(f.ctx->MultiAdFinalDir.Bidprice, "4");

  Fixture tiny;
  tiny.ctx->Temp_Generation.Template_type = "1";
  tiny.ctx->Multiads = true;
  tiny.Run({Ad("x", "0.000004"), Ad("y", "0.000004")});
  EXPECT_TRUE(tiny.log->empty());
  EXPECT_EQ(tiny.ctx->MultiAdFinalDir.Bidprice, "8e-06");
  EXPECT_DOUBLE_EQ(tiny.ctx->DrtPrice, 0.000008);
}

}  // namespace
}  // namespace addelivery::delivery
