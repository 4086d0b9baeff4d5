#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "metrics/exposition.h"
#include "metrics/labels.h"
#include "metrics/process.h"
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

TEST(ProcStat, FieldsAfterTheCommandName) {
  // A command name with blanks and a parenthesis of its own.
  const std::string stat =
      "4242 (tovira (x) y) S 1 4242 4242 0 -1 4194560 100 0 0 0 "
      "150 25 0 0 20 0 3 0 987654 123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0\n";
  const auto fields = metrics::ParseProcStat(stat);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->utime_ticks, 150u);
  EXPECT_EQ(fields->stime_ticks, 25u);
  EXPECT_EQ(fields->start_ticks, 987654u);
  EXPECT_EQ(fields->vsize_bytes, 123456789u);
  EXPECT_EQ(fields->rss_pages, 2048);
  EXPECT_FALSE(metrics::ParseProcStat("4242 (short) S 1 2 3").has_value());
  EXPECT_FALSE(metrics::ParseProcStat("no parenthesis").has_value());
}

TEST(Exposition, ProcessBuildAndStoreSeries) {
  metrics::Process().SetVersion("9.8.7+test");
  metrics::Process().redis_servers.Server("10.1.1.1:6379").errors.Add(3);
  metrics::Process().redis_servers.Server("10.1.1.2:6379").connections_up.Add();
  const std::string text = metrics::Exposition();
  EXPECT_NE(text.find("tovira_build_info{version=\"9.8.7+test\"} 1"), std::string::npos) << text;
  EXPECT_NE(text.find("tovira_redis_server_errors_total{server=\"10.1.1.1:6379\"} 3"), std::string::npos);
  EXPECT_NE(text.find("tovira_redis_up{server=\"10.1.1.1:6379\"} 0"), std::string::npos);
  EXPECT_NE(text.find("tovira_redis_up{server=\"10.1.1.2:6379\"} 1"), std::string::npos);
  EXPECT_NE(text.find("tovira_clickhouse_up 0"), std::string::npos);
  for (const char* name :
       {"process_cpu_seconds_total ", "process_open_fds ", "process_max_fds ",
        "process_virtual_memory_bytes ", "process_resident_memory_bytes ", "process_start_time_seconds "}) {
    EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
  }
  const metrics::ProcessReading now = metrics::ReadProcess();
  EXPECT_GT(now.resident_memory_bytes, 0);
  EXPECT_GT(now.open_fds, 2);
  EXPECT_GT(now.start_time_seconds, 1.6e9);
}

}  // namespace
