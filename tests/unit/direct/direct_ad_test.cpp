#include "addelivery/delivery/direct_ad.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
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

asio::awaitable<double> Double(double price) { co_return price * 2; }

struct Fixture {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  common::SeededRandom random{1};
  structure::ToviraOutputPtr ctx = std::make_shared<structure::ToviraOutput>();

  DirectServices Services() {
    DirectServices s;
    auto l = log;
    s.banner = [l](AdSourceDetails a, structure::ToviraOutputPtr) {
      return Note(l, "banner " + a.Adsourceid + " " + a.Bidprice);
    };
    s.video = [l](AdSourceDetails a, structure::ToviraOutputPtr) {
      return Note(l, "video " + a.Adsourceid + " " + a.Bidprice);
    };
    s.record = [l](structure::ImpCapping c, AdSourceDetails a) {
      return Note(l, "count " + a.Adsourceid + " " + c.Pacing);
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

  Fixture none;
  none.ctx->Temp_Generation.Template_type = "7";
  none.Run({Ad("b", "2", "asap")});
  EXPECT_EQ(*none.log, (Log{"count b asap"}));  // counted, but this template renders nothing
}

TEST(DirectAD, AlikeSourcesAreDrawnWithPacingFirst) {
  Fixture f;
  f.ctx->Temp_Generation.Template_type = "1";
  f.Run({Ad("plain", "1", "", "Video"), Ad("paced", "1", "even", "Video")});
  // The drawn video source goes through banner markup on a banner template.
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
