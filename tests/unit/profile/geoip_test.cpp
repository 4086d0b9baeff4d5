#include "addelivery/globalvariaables/geoip.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "support/console_text.h"

namespace addelivery::globalvariaables {
namespace {

namespace fs = std::filesystem;

const std::string kDevDb = TOVIRA_DEV_GEOIP_DB;
const std::string kDevDbAlt = TOVIRA_DEV_GEOIP_DB_ALT;

// A scratch directory removed with the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovira-geoip-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Installs `source` at `target` the way a deployment should: a complete copy
// renamed over the old file.
void Install(const fs::path& source, const fs::path& target) {
  const fs::path staging = target.string() + ".new";
  fs::copy_file(source, staging, fs::copy_options::overwrite_existing);
  fs::rename(staging, target);
}

std::string CityAt(CityDatabase& db, const std::string& path, const char* ip) {
  const CityLookup found = db.Lookup(path, ip);
  return found.record ? found.record->city_name : "error: " + found.error;
}

struct Place {
  const char* ip;
  const char* country;
  const char* country_name;
  const char* continent;
  const char* city;
  const char* time_zone;
  const char* latitude;  // as the profile writes it; "" when absent
  const char* longitude;
  std::vector<std::string> subdivisions;
};

TEST(CityDatabaseTest, ReadsCityRecordsOfIpv4AndIpv6Networks) {
  const Place places[] = {
      {"198.51.100.7",
       "US",
       "United States",
       "NA",
       "Mountain View",
       "America/Los_Angeles",
       "37.39",
       "-122.08",
       {"CA"}},
      {"::ffff:198.51.100.7",
       "US",
       "United States",
       "NA",
       "Mountain View",
       "America/Los_Angeles",
       "37.39",
       "-122.08",
       {"CA"}},
      {"81.2.69.170",
       "GB",
       "United Kingdom",
       "EU",
       "London",
       "Europe/London",
       "51.51",
       "-0.09",
       {"ENG", "WBK"}},
      {"203.0.113.200", "JP", "Japan", "AS", "Tokyo", "Asia/Tokyo", "35.69", "139.69", {"13"}},
      {"192.0.2.1", "BR", "Brazil", "SA", "S\u00e3o Paulo", "America/Sao_Paulo", "-23.55", "-46.64", {"SP"}},
      {"100.64.1.9", "ES", "Spain", "EU", "Barcelona", "Europe/Madrid", "41.39", "2.16", {"CT", "B", "BCN"}},
      {"100.64.2.9", "FR", "France", "EU", "", "", "", "", {}},
      {"2001:db8:1::42", "DE", "Germany", "EU", "Berlin", "Europe/Berlin", "52.52", "13.41", {"BE"}},
      {"2001:db8:2:ffff::1",
       "AU",
       "Australia",
       "OC",
       "Sydney",
       "Australia/Sydney",
       "-33.87",
       "151.21",
       {"NSW"}},
      {"2001:db8:3::1", "KE", "Kenya", "AF", "Nairobi", "Africa/Nairobi", "-1.28", "36.82", {"30"}},
  };
  CityDatabase db;
  for (const Place& p : places) {
    SCOPED_TRACE(p.ip);
    const CityLookup found = db.Lookup(kDevDb, p.ip);
    ASSERT_TRUE(found.record) << found.error;
    EXPECT_TRUE(found.error.empty());
    const CityRecord& r = *found.record;
    EXPECT_EQ(r.country_iso_code, p.country);
    EXPECT_EQ(r.country_name, p.country_name);
    EXPECT_EQ(r.continent_code, p.continent);
    EXPECT_EQ(r.city_name, p.city);
    EXPECT_EQ(r.time_zone, p.time_zone);
    EXPECT_EQ(r.latitude ? TwoDecimals(*r.latitude) : "", p.latitude);
    EXPECT_EQ(r.longitude ? TwoDecimals(*r.longitude) : "", p.longitude);
    EXPECT_EQ(r.subdivision_iso_codes, p.subdivisions);
  }
}

TEST(CityDatabaseTest, AddressesOutsideOrNotParsingFailWithoutOpenError) {
  CityDatabase db;
  for (const char* ip : {"10.1.2.3", "2001:db9::1", "", "garbage", "198.51.100.7:80", " 198.51.100.7",
                         "fe80::1%eth0", "198.51.100.256", "[2001:db8:1::1]"}) {
    SCOPED_TRACE(ip);
    const CityLookup found = db.Lookup(kDevDb, ip);
    EXPECT_FALSE(found.record);
    EXPECT_FALSE(found.error.empty());
    EXPECT_FALSE(found.open_failed);
  }
}

TEST(CityDatabaseTest, MissingOrBrokenFileIsAnOpenErrorOnEveryLookup) {
  TempDir dir;
  const std::string missing = (dir / "absent.mmdb").string();
  CityDatabase db;
  for (int i = 0; i < 3; ++i) {
    const CityLookup found = db.Lookup(missing, "198.51.100.7");
    EXPECT_FALSE(found.record);
    EXPECT_TRUE(found.open_failed);
    EXPECT_EQ(found.error, "open " + missing + ": No such file or directory");
  }

  const std::string broken = (dir / "broken.mmdb").string();
  std::ofstream(broken) << "not a MaxMind database";
  const CityLookup found = db.Lookup(broken, "198.51.100.7");
  EXPECT_TRUE(found.open_failed);
  EXPECT_EQ(found.error.rfind("open " + broken + ": ", 0), 0u) << found.error;
}

TEST(CityDatabaseTest, ReopensAReplacedFileOnceTheRecheckIsDue) {
  TempDir dir;
  const std::string live = (dir / "city.mmdb").string();
  Install(kDevDb, live);

  // Checked on every lookup: each replacement shows at once.
  CityDatabase eager(std::chrono::seconds(0));
  EXPECT_EQ(CityAt(eager, live, "198.51.100.7"), "Mountain View");
  Install(kDevDbAlt, live);
  EXPECT_EQ(CityAt(eager, live, "198.51.100.7"), "Austin");
  fs::remove(live);
  EXPECT_EQ(CityAt(eager, live, "198.51.100.7"), "error: open " + live + ": No such file or directory");
  std::ofstream(live) << "half a file";
  EXPECT_TRUE(eager.Lookup(live, "198.51.100.7").open_failed);
  Install(kDevDb, live);
  EXPECT_EQ(CityAt(eager, live, "198.51.100.7"), "Mountain View");

  // Between checks the open mapping keeps serving, even after a swap.
  CityDatabase lazy(std::chrono::hours(1));
  EXPECT_EQ(CityAt(lazy, live, "198.51.100.7"), "Mountain View");
  Install(kDevDbAlt, live);
  EXPECT_EQ(CityAt(lazy, live, "198.51.100.7"), "Mountain View");
}

TEST(CityDatabaseTest, LookupsRaceSafelyWithReplacements) {
  TempDir dir;
  const std::string live = (dir / "city.mmdb").string();
  Install(kDevDb, live);
  CityDatabase db(std::chrono::seconds(0));
  std::atomic<bool> stop = false;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string city = CityAt(db, live, "198.51.100.7");
        if (city != "Mountain View" && city != "Austin" && city.rfind("error: open ", 0) != 0) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) Install(i % 2 ? kDevDb : kDevDbAlt, live);
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
}

TEST(CityDatabaseTest, GetRecordUsesTheGivenFileAndPrintsOpenErrors) {
  TempDir dir;
  const std::string missing = (dir / "gone.mmdb").string();
  testing::internal::CaptureStdout();
  const CityLookup failed = GetRecord(missing, "198.51.100.7");
  const CityLookup again = GetRecord(missing, "");
  const std::string printed =
      test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout()));
  EXPECT_FALSE(failed.record);
  EXPECT_FALSE(again.record);
  // Per request, so a rate-limited warning: the second one is only counted.
  EXPECT_EQ(printed, "open " + missing + ": No such file or directory\n");

  testing::internal::CaptureStdout();
  const CityLookup found = GetRecord(kDevDb, "81.2.69.170");
  const CityLookup outside = GetRecord(kDevDb, "10.0.0.1");
  EXPECT_EQ((common::FlushConsole(), testing::internal::GetCapturedStdout()), "");
  ASSERT_TRUE(found.record);
  EXPECT_EQ(found.record->city_name, "London");
  EXPECT_FALSE(outside.record);
}

TEST(CityDatabaseTest, TwoDecimalsRoundsToFixedPoint) {
  const std::pair<double, const char*> table[] = {
      {37.3861, "37.39"},   {-0.0931, "-0.09"}, {0.0, "0.00"},       {151.2073, "151.21"},
      {-33.8678, "-33.87"}, {2.159, "2.16"},    {-180.0, "-180.00"}, {89.999, "90.00"},
  };
  for (const auto& [value, text] : table) EXPECT_EQ(TwoDecimals(value), text) << value;
}

}  // namespace
}  // namespace addelivery::globalvariaables
