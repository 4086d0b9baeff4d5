#include "addelivery/adunit/statistics.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "addelivery/structure/event_keys_of.h"
#include "catalogue/event_sink.h"

namespace {

using addelivery::structure::AdSourceDetails;
using addelivery::structure::ToviraOutput;

ToviraOutput Context() {
  ToviraOutput ctx;
  ctx.Request_Id = "req";
  ctx.Adunit_id = "not-this";
  ctx.Adunit_details.Adunit_id = "unit";
  ctx.Adunit_details.Publisher = "pub";
  ctx.Tag_Generation.Tag_id = "tag";
  ctx.Tag_Generation.Template_id = "temp";
  ctx.Globalvariable.Ip_address = "192.0.2.1";
  ctx.Globalvariable.Source = "https://news.example/a";
  ctx.Globalvariable.Country_code = "DE";
  ctx.Globalvariable.Country_name = "Germany";
  ctx.Globalvariable.Os = "Linux";
  return ctx;
}

TEST(AdRequestValues, TakeIdsFromRecordsAndVisitor) {
  ToviraOutput ctx = Context();
  ctx.Globalvariable.Environment = "2";
  auto v = addelivery::adunit::AdRequestValuesOf(ctx);
  EXPECT_EQ(v.request_id, "req");
  EXPECT_EQ(v.adunit_id, "unit");
  EXPECT_EQ(v.publisher_id, "pub");
  EXPECT_EQ(v.tag_id, "tag");
  EXPECT_EQ(v.tag_temp_id, "temp");
  EXPECT_EQ(v.environment, 2);
  EXPECT_EQ(v.ip, "192.0.2.1");
  EXPECT_EQ(v.domain, "https://news.example/a");
  EXPECT_EQ(v.country_code, "DE");
  EXPECT_EQ(v.country_name, "Germany");
  EXPECT_EQ(v.os, "Linux");
}

TEST(AdRequestValues, EnvironmentThatIsNoSmallIntegerIsZero) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"1", 1}, {"", 0}, {"x", 0}, {"1x", 0}, {" 1", 0}, {"300", 0}, {"-1", -1}};
  for (const auto& c : cases) {
    ToviraOutput ctx = Context();
    ctx.Globalvariable.Environment = c.text;
    EXPECT_EQ(addelivery::adunit::AdRequestValuesOf(ctx).environment, c.expected) << c.text;
  }
}

TEST(SourceKeys, SourceIdsComeFromTheSourceCopy) {
  ToviraOutput ctx = Context();
  AdSourceDetails source;
  source.Request_id = "src-req";
  source.Provider = "prov";
  source.Adsourceid = "ads";
  source.Provider_Src_id = "psrc";
  auto k = addelivery::structure::EventKeysOf(ctx, source);
  EXPECT_EQ(k.request_id, "src-req");
  EXPECT_EQ(k.publisher_id, "pub");
  EXPECT_EQ(k.adunit_id, "unit");
  EXPECT_EQ(k.provider_id, "prov");
  EXPECT_EQ(k.adsource_id, "ads");
  EXPECT_EQ(k.tag_temp_id, "temp");
  EXPECT_EQ(k.tag_id, "tag");
  EXPECT_EQ(k.provider_src_id, "psrc");
}

// The counts of a walk's screening reach the sink as one batch, once, with
// each row's ids and count; a count that is not a small integer records
// nothing.
TEST(ScreeningCounts, RecordedAsOneBatchWhenTheWalkEnds) {
  std::vector<catalogue::EventBatch> batches;
  catalogue::EventSink sink;
  sink.track_counts = [&batches](catalogue::EventBatch batch) -> boost::asio::awaitable<void> {
    batches.push_back(std::move(batch));
    co_return;
  };
  catalogue::InstallEventSink(sink);

  boost::asio::io_context ioc;
  auto ctx = std::make_shared<ToviraOutput>(Context());
  AdSourceDetails a;
  a.Adsourceid = "a";
  a.Request_id = "req";
  AdSourceDetails b = a;
  b.Adsourceid = "b";
  namespace adunit = addelivery::adunit;
  adunit::RequestStats_N(ioc.get_executor(), ctx, a);
  adunit::RequestStats_N(ioc.get_executor(), ctx, b);
  adunit::ResponseStats_N(ioc.get_executor(), ctx, b, "1");
  adunit::ResponseStats_N(ioc.get_executor(), ctx, a, "many");
  ioc.run();
  EXPECT_TRUE(batches.empty()) << "recorded before the walk ended";

  adunit::RecordPendingCounts(ioc.get_executor(), *ctx);
  adunit::RecordPendingCounts(ioc.get_executor(), *ctx);  // nothing left: no second batch
  ioc.restart();
  ioc.run();
  catalogue::InstallEventSink({});

  ASSERT_EQ(batches.size(), 1u);
  const catalogue::EventBatch& batch = batches[0];
  ASSERT_EQ(batch.requests.size(), 2u);
  EXPECT_EQ(batch.requests[0].keys.adsource_id, "a");
  EXPECT_EQ(batch.requests[1].keys.adsource_id, "b");
  EXPECT_EQ(batch.requests[1].keys.tag_id, "tag");
  EXPECT_EQ(batch.requests[1].count, 1);
  ASSERT_EQ(batch.responses.size(), 1u);
  EXPECT_EQ(batch.responses[0].keys.adsource_id, "b");
  EXPECT_EQ(batch.responses[0].count, 1);
}

}  // namespace
