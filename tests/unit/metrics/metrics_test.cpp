#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "metrics/exposition.h"
#include "metrics/labels.h"
#include "metrics/series.h"

namespace {

using namespace std::chrono_literals;

TEST(StatusLabel, ExactCodesElseTheirClass) {
  const struct {
    unsigned status;
    const char* label;
  } cases[] = {
      {200, "200"}, {204, "204"},  {301, "301"},   {404, "404"},     {405, "405"}, {431, "431"},
      {503, "503"}, {101, "1xx"},  {201, "2xx"},   {307, "3xx"},     {418, "4xx"}, {599, "5xx"},
      {0, "other"}, {99, "other"}, {600, "other"}, {65535, "other"},
  };
  for (const auto& c : cases) {
    const std::size_t slot = metrics::StatusSlot(c.status);
    EXPECT_LT(slot, metrics::kStatusSlots) << c.status;
    EXPECT_EQ(metrics::StatusLabel(slot), c.label) << c.status;
  }
}

TEST(Histogram, AnObservationOnABoundGoesInThatBucket) {
  metrics::Histogram histogram;
  histogram.Observe(-5ns);      // a clock step backwards: the first bucket
  histogram.Observe(500us);     // exactly the first bound (le="0.0005")
  histogram.Observe(500001ns);  // just above: the second
  histogram.Observe(10s);       // the last bound
  histogram.Observe(11s);       // +Inf
  const auto snapshot = histogram.Read();
  EXPECT_EQ(snapshot.buckets[0], 2u);
  EXPECT_EQ(snapshot.buckets[1], 1u);
  EXPECT_EQ(snapshot.buckets[metrics::kLatencyBounds.size() - 1], 1u);
  EXPECT_EQ(snapshot.buckets[metrics::kLatencyBounds.size()], 1u);
  EXPECT_EQ(snapshot.count, 5u);
  EXPECT_DOUBLE_EQ(snapshot.sum_seconds, 0.0005 + 0.000500001 + 10 + 11);
}

// The text a scraper reads: counters by route and status, cumulative
// buckets ending in +Inf, and the readers of the stores.
TEST(Exposition, WritesRouteSeriesWithCumulativeBuckets) {
  auto& process = metrics::Process();
  metrics::RouteSeries& route = process.http.Route("/exposition-test");
  EXPECT_EQ(&route, &process.http.Route("/exposition-test"));  // one series per path
  route.Record(200, 2ms);
  route.Record(200, 3ms);
  route.Record(418, 2s);
  process.ReadCacheWith([] { return metrics::CacheReading{.hits = 7, .records = 3}; });

  const std::string text = metrics::Exposition();
  for (const char* line : {
           "# TYPE tovira_http_requests_total counter\n",
           "tovira_http_requests_total{route=\"/exposition-test\",status=\"200\"} 2\n",
           "tovira_http_requests_total{route=\"/exposition-test\",status=\"4xx\"} 1\n",
           "# TYPE tovira_http_request_duration_seconds histogram\n",
           "tovira_http_request_duration_seconds_bucket{route=\"/exposition-test\",le=\"0.001\"} 0\n",
           "tovira_http_request_duration_seconds_bucket{route=\"/exposition-test\",le=\"0.0025\"} 1\n",
           "tovira_http_request_duration_seconds_bucket{route=\"/exposition-test\",le=\"0.005\"} 2\n",
           "tovira_http_request_duration_seconds_bucket{route=\"/exposition-test\",le=\"2.5\"} 3\n",
           "tovira_http_request_duration_seconds_bucket{route=\"/exposition-test\",le=\"+Inf\"} 3\n",
           "tovira_http_request_duration_seconds_count{route=\"/exposition-test\"} 3\n",
           "tovira_catalogue_cache_hits_total 7\n",
           "tovira_catalogue_cache_records 3\n",
           "tovira_ssp_calls_total{outcome=\"no_bid\"} 0\n",
           "tovira_deliveries_total{kind=\"prebid_page\"} 0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // A status nobody answered is left out rather than written as zero.
  EXPECT_EQ(text.find("route=\"/exposition-test\",status=\"404\""), std::string::npos);
  // Without a recorder there are no ClickHouse row series.
  EXPECT_EQ(text.find("tovira_clickhouse_rows_written_total"), std::string::npos);
}

}  // namespace
