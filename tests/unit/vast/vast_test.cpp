#include "addelivery/vast.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "xml_check.h"

namespace addelivery {
namespace {

using common::Base64Encode;
using common::QueryEscape;
using testing::Text;

constexpr char kAdSystem[] = "Tovira Test";
constexpr char kTrack[] = "https://track.example/Event_Track?req_id=r1&adunitid=u1&adsource_id=s1";
constexpr char kVideo[] = "https://cdn.example/videos/clip.mp4?v=2&x=1";
constexpr char kLanding[] = "https://landing.example/sale?a=1&b=2";

// Builds the query the way players send it: every value escaped as a query
// value, base64 included.
common::Query MakeQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string raw;
  for (const auto& [key, value] : pairs) {
    if (!raw.empty()) raw += '&';
    raw += QueryEscape(key) + "=" + QueryEscape(value);
  }
  return common::Query::Parse(raw);
}

class VastTest : public ::testing::Test {
 protected:
  // Parses a generated document; fails the test unless it is well-formed.
  pugi::xml_node Load(const std::string& document) {
    EXPECT_EQ(testing::XmlError(document), "") << document;
    EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << document;
    const pugi::xml_parse_result result = doc_.load_string(document.c_str());
    EXPECT_TRUE(result) << result.description() << "\n" << document;
    const pugi::xml_node vast = doc_.child("VAST");
    EXPECT_STREQ(vast.attribute("version").value(), "3.0");
    return vast;
  }

  static pugi::xml_node Linear(pugi::xml_node vast) {
    return vast.child("Ad").child("InLine").child("Creatives").child("Creative").child("Linear");
  }

  pugi::xml_document doc_;
};

// `event` attribute, reported name.
const std::pair<std::string, std::string> kEvents[] = {
    {"start", "start"},
    {"firstQuartile", "firstQuartile"},
    {"midpoint", "midpoint"},
    {"thirdQuartile", "thirdQuartile"},
    {"complete", "complete"},
    {"spause", "pause"},
    {"smute", "mute"},
    {"sfullscreen", "fullscreen"},
    {"sunmute", "unmute"},
    {"screativeView", "creativeView"},
    {"sacceptInvitation", "acceptInvitation"},
    {"srewind", "rewind"},
    {"rsesume", "resume"},
    {"sexitFullscreen", "exitfullscreen"},
    {"serror", "error"},
    {"sreplay", "replay"},
    {"sexpand", "expand"},
    {"scollapse", "collapse"},
    {"rseplay", "replay"},
    {"sstop", "stop"},
    {"sloaded", "loaded"},
    {"sclose", "close"},
    {"sprogress", "progress"},
    {"sskip", "skip"},
    {"scloseLinear", "closeLinear"},
    {"sbreakStart", "breakStart"},
    {"snotUsed", "notUsed"},
    {"ascceptInvitationLinear", "acceptInvitationLinear"},
    {"sbreakEnd", "breakEnd"},
    {"sviewable", "viewable"},
    {"snotviewable", "notviewable"},
    {"sviewundetermined", "viewundetermined"},
    {"sautoplayed", "autoplayed"},
};

TEST_F(VastTest, FullDocumentCarriesTheAdFromTheQuery) {
  const pugi::xml_node vast = Load(VastGenerator(MakeQuery({
                                                     {"adunitid", "0b8c3f0e-6d3a-4a43-9f5e-1c2d3e4f5a6b"},
                                                     {"video", Base64Encode(kVideo)},
                                                     {"name", "Summer Sale"},
                                                     {"clickurl", Base64Encode(kLanding)},
                                                     {"impurl", Base64Encode("https://imp.example/")},
                                                     {"track", Base64Encode(kTrack)},
                                                     {"loc", "https://publisher.example/"},
                                                     {"duration", "30"},
                                                     {"skipoftime", "5"},
                                                 }),
                                                 kAdSystem));
  const pugi::xml_node ad = vast.child("Ad");
  EXPECT_STREQ(ad.attribute("id").value(), "0b8c3f0e-6d3a-4a43-9f5e-1c2d3e4f5a6b");
  const pugi::xml_node inline_ad = ad.child("InLine");
  EXPECT_EQ(Text(inline_ad.child("AdSystem")), kAdSystem);
  EXPECT_EQ(Text(inline_ad.child("AdTitle")), "Summer Sale");
  EXPECT_EQ(Text(inline_ad.child("Pricing").child("model")), "CPM");
  EXPECT_EQ(Text(inline_ad.child("Pricing").child("currency")), "USD");
  // This server's impression tracker, placed before the creatives.
  EXPECT_EQ(Text(inline_ad.child("Impression")), "https://imp.example/");
  EXPECT_STREQ(inline_ad.child("Impression").next_sibling().name(), "Creatives");

  const pugi::xml_node linear = Linear(vast);
  EXPECT_STREQ(linear.attribute("skipoffset").value(), "00:00:05");
  EXPECT_EQ(Text(linear.child("Duration")), "00:00:30");
  EXPECT_EQ(Text(linear.child("VideoClicks").child("ClickThrough")), kLanding);

  std::vector<std::pair<std::string, std::string>> events;
  for (const pugi::xml_node tracking : linear.child("TrackingEvents").children()) {
    ASSERT_STREQ(tracking.name(), "Tracking");
    const std::string event = tracking.attribute("event").value();
    events.emplace_back(event, Text(tracking));
    const bool is_progress = event == "sprogress";
    EXPECT_STREQ(tracking.attribute("offset").value(), is_progress ? "00:00:10" : "") << event;
  }
  ASSERT_EQ(events.size(), std::size(kEvents));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, kEvents[i].first) << i;
    EXPECT_EQ(events[i].second, std::string(kTrack) + "&event=" + kEvents[i].second) << i;
  }

  const pugi::xml_node media = linear.child("MediaFiles").child("MediaFile");
  EXPECT_EQ(Text(media), kVideo);
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const pugi::xml_attribute a : media.attributes()) attributes.emplace_back(a.name(), a.value());
  const std::vector<std::pair<std::string, std::string>> expected = {{"delivery", "progressive"},
                                                                     {"type", "video/mp4"},
                                                                     {"scalable", "true"},
                                                                     {"maintainAspectRatio", "true"}};
  EXPECT_EQ(attributes, expected);
}

TEST_F(VastTest, DurationsAndSkipOffsetsAreClockTexts) {
  struct Case {
    std::string duration;
    std::string skip;
    std::string clock_duration;
    std::string clock_skip;
  };
  const Case cases[] = {
      {"29.5", "0", "00:00:30", "00:00:00"},
      {"29.49", "15", "00:00:29", "00:00:15"},
      {"not a number", "", "00:00:00", "00:00:00"},
      {"3661", "86400", "01:01:01", "00:00:00"},
  };
  for (const auto& c : cases) {
    const pugi::xml_node linear =
        Linear(Load(VastGenerator(MakeQuery({{"duration", c.duration}, {"skipoftime", c.skip}}), kAdSystem)));
    EXPECT_EQ(Text(linear.child("Duration")), c.clock_duration.c_str()) << c.duration;
    EXPECT_STREQ(linear.attribute("skipoffset").value(), c.clock_skip.c_str()) << c.skip;
  }
}

TEST_F(VastTest, ImpressionTrackerOnlyForAWebAddress) {
  const std::pair<std::string, bool> cases[] = {
      {"", false}, {"javascript:alert(1)", false}, {"https://imp.example/?a=1&b=]]>", true}};
  for (const auto& [url, present] : cases) {
    const pugi::xml_node vast = Load(VastGenerator(MakeQuery({{"impurl", Base64Encode(url)}}), kAdSystem));
    const pugi::xml_node impression = vast.child("Ad").child("InLine").child("Impression");
    EXPECT_EQ(static_cast<bool>(impression), present) << url;
    if (present) {
      EXPECT_EQ(Text(impression), url);
    }
  }
}

TEST(SecoundHHMMSS, RoundsHalvesAwayFromZeroAndWrapsAroundTheDay) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "00:00:00"},
      {"29.5", "00:00:30"},
      {"29.49", "00:00:29"},
      {"0.5", "00:00:01"},
      {"-0.4", "00:00:00"},
      {"-0.5", "23:59:59"},
      {"-29.5", "23:59:30"},
      {"3661", "01:01:01"},
      {"86399", "23:59:59"},
      {"86400", "00:00:00"},
      {"90061", "01:01:01"},
      {"-5", "23:59:55"},
      {"-86405", "23:59:55"},
      {"+7", "00:00:07"},
      {"1.5e3", "00:25:00"},
      {".5", "00:00:01"},
      {"9223372036854775807", "15:30:07"},
      {"-9223372036854775808", "08:29:52"},
      {"1.0e300", "17:36:00"},
      // Texts that are not numbers of their kind read as 0.
      {"", "00:00:00"},
      {"abc", "00:00:00"},
      {"1e3", "00:00:00"},
      {" 7", "00:00:00"},
      {"7s", "00:00:00"},
      {"9223372036854775808", "00:00:00"},
      {"7.5.1", "00:00:00"},
      {"1.0e400", "00:00:00"},
      {"nan.", "00:00:00"},
  };
  for (const auto& [seconds, clock] : cases) EXPECT_EQ(SecoundHHMMSS(seconds), clock) << seconds;
}

TEST_F(VastTest, PassbackDocumentPlaysTheVideoWithoutTracking) {
  const common::Query query = MakeQuery({
      {"video", Base64Encode(kVideo)},
      {"passback", "passback"},
      {"passback_url", kLanding},
  });
  common::SeededRandom random(99);
  common::SeededRandom same(99);
  const pugi::xml_node vast = Load(VastGenerator(query, kAdSystem, random));
  const pugi::xml_node ad = vast.child("Ad");
  EXPECT_EQ(ad.attribute("id").value(), common::RandToken(5, same));
  const pugi::xml_node inline_ad = ad.child("InLine");
  EXPECT_EQ(Text(inline_ad.child("AdSystem")), kAdSystem);
  ASSERT_TRUE(inline_ad.child("AdTitle"));
  EXPECT_EQ(Text(inline_ad.child("AdTitle")), "");
  EXPECT_EQ(Text(inline_ad.child("Pricing").child("model")), "CPM");
  EXPECT_EQ(Text(inline_ad.child("Pricing").child("currency")), "USD");
  ASSERT_TRUE(inline_ad.child("Impression"));
  EXPECT_EQ(Text(inline_ad.child("Impression")), "");

  const pugi::xml_node linear = Linear(vast);
  EXPECT_FALSE(linear.attribute("skipoffset"));
  EXPECT_EQ(Text(linear.child("Duration")), "00:00:30");
  ASSERT_TRUE(linear.child("TrackingEvents"));
  EXPECT_FALSE(linear.child("TrackingEvents").first_child());
  EXPECT_EQ(Text(linear.child("VideoClicks").child("ClickThrough")), kLanding);
  const pugi::xml_node media = linear.child("MediaFiles").child("MediaFile");
  EXPECT_EQ(Text(media), kVideo);
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const pugi::xml_attribute a : media.attributes()) attributes.emplace_back(a.name(), a.value());
  const std::vector<std::pair<std::string, std::string>> expected = {{"delivery", "progressive"},
                                                                     {"bitrate", "400"},
                                                                     {"width", "640"},
                                                                     {"height", "480"},
                                                                     {"type", "video/mp4"},
                                                                     {"scalable", "true"},
                                                                     {"maintainAspectRatio", "true"}};
  EXPECT_EQ(attributes, expected);
}

TEST_F(VastTest, PassbackIdIsFreshHexPerDocument) {
  const common::Query query = MakeQuery({{"passback", "passback"}});
  const std::string first = Load(VastGenerator(query, kAdSystem)).child("Ad").attribute("id").value();
  const std::string second = Load(VastGenerator(query, kAdSystem)).child("Ad").attribute("id").value();
  EXPECT_EQ(first.size(), 10u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST_F(VastTest, OnlyTheExactPassbackValueSelectsThePassback) {
  for (const char* value : {"1", "Passback", "passback ", "passbackx", ""}) {
    const pugi::xml_node linear = Linear(
        Load(VastGenerator(MakeQuery({{"passback", value}, {"track", Base64Encode(kTrack)}}), kAdSystem)));
    EXPECT_EQ(std::distance(linear.child("TrackingEvents").begin(), linear.child("TrackingEvents").end()), 33)
        << value;
  }
}

TEST_F(VastTest, EmptyQueryStillGivesACompleteDocument) {
  const pugi::xml_node vast = Load(VastGenerator(common::Query{}, kAdSystem));
  const pugi::xml_node ad = vast.child("Ad");
  ASSERT_TRUE(ad.attribute("id"));
  EXPECT_STREQ(ad.attribute("id").value(), "");
  EXPECT_EQ(Text(ad.child("InLine").child("AdTitle")), "");
  const pugi::xml_node linear = Linear(vast);
  EXPECT_STREQ(linear.attribute("skipoffset").value(), "00:00:00");
  EXPECT_EQ(Text(linear.child("Duration")), "00:00:00");
  EXPECT_EQ(Text(linear.child("VideoClicks").child("ClickThrough")), "");
  EXPECT_EQ(Text(linear.child("MediaFiles").child("MediaFile")), "");
  // Without a tracking address there is nothing to report to.
  EXPECT_TRUE(linear.child("TrackingEvents"));
  EXPECT_FALSE(linear.child("TrackingEvents").first_child());
}

TEST_F(VastTest, InvalidBase64KeepsTheCompleteGroupsBeforeTheError) {
  const std::string video = Base64Encode("https://cdn.example/a.mp4");  // 36 characters
  const pugi::xml_node linear =
      Linear(Load(VastGenerator(MakeQuery({
                                    {"video", video.substr(0, 34)},  // last group cut short
                                    {"clickurl", Base64Encode("https://a.example/x").substr(0, 16) + " ZXhh"},
                                    {"track", Base64Encode(kTrack).substr(0, 24) + "!!!!"},
                                }),
                                kAdSystem)));
  EXPECT_EQ(Text(linear.child("MediaFiles").child("MediaFile")), "https://cdn.example/a.mp");
  EXPECT_EQ(Text(linear.child("VideoClicks").child("ClickThrough")), "https://a.ex");
  EXPECT_EQ(Text(linear.child("TrackingEvents").first_child()), "https://track.exam&event=start");
}

// No value, however hostile, may end a section, add an element or make the
// answer unreadable.
TEST_F(VastTest, HostileValuesStayInsideTheirElements) {
  const std::string name = "x]]><Impression>evil</Impression><![CDATA[y ]]]]>";
  const std::string ad_id = "a\"b&c'd<e>f\" onload=\"x";
  const std::string track = "https://t.example/?a=]]><Tracking event=\"start\">https://evil/</Tracking>";
  const std::string video = std::string("https://v.example/\x01\x1f\xff\xc3(") + "\xc3\xa9.mp4";
  const pugi::xml_node vast = Load(VastGenerator(MakeQuery({
                                                     {"adunitid", ad_id},
                                                     {"name", name},
                                                     {"track", Base64Encode(track)},
                                                     {"clickurl", Base64Encode("https://c.example/]]>")},
                                                     {"video", Base64Encode(video)},
                                                 }),
                                                 kAdSystem));
  const pugi::xml_node ad = vast.child("Ad");
  EXPECT_EQ(ad.attribute("id").value(), ad_id);
  EXPECT_EQ(Text(ad.child("InLine").child("AdTitle")), name);
  EXPECT_FALSE(ad.child("InLine").child("Impression"));
  const pugi::xml_node linear = Linear(vast);
  const pugi::xml_node events = linear.child("TrackingEvents");
  EXPECT_EQ(std::distance(events.begin(), events.end()), 33);
  EXPECT_EQ(Text(events.first_child()), track + "&event=start");
  EXPECT_EQ(Text(linear.child("VideoClicks").child("ClickThrough")), "https://c.example/]]>");
  // Control characters and broken UTF-8 become U+FFFD; the rest is kept.
  EXPECT_EQ(Text(linear.child("MediaFiles").child("MediaFile")),
            "https://v.example/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(\xc3\xa9.mp4");
}

TEST_F(VastTest, HostileValuesInThePassback) {
  const std::string landing = "https://l.example/?q=]]></ClickThrough><x/>";
  const pugi::xml_node vast =
      Load(VastGenerator(MakeQuery({{"passback", "passback"}, {"passback_url", landing}}), kAdSystem));
  EXPECT_EQ(Text(Linear(vast).child("VideoClicks").child("ClickThrough")), landing);
}

// The player follows the click-through and fetches every tracking address:
// only web addresses are handed to it.
TEST_F(VastTest, OnlyWebAddressesBecomeClickThroughsAndTrackers) {
  const struct {
    std::string url;
    bool kept;
  } cases[] = {
      {"https://landing.example/a?b=1", true},
      {"http://landing.example", true},
      {"HTTPS://landing.example/", true},
      {"javascript:alert(document.domain)", false},
      {"JavaScript:alert(1)//https://x", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"vbscript:msgbox", false},
      {"//evil.example/x", false},
      {"https:\\\\evil.example", false},
      {"https://evil.example/\x01", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases) {
    const pugi::xml_node full = Linear(Load(VastGenerator(
        MakeQuery({{"clickurl", Base64Encode(c.url)}, {"track", Base64Encode(c.url)}}), kAdSystem)));
    EXPECT_EQ(Text(full.child("VideoClicks").child("ClickThrough")), c.kept ? c.url : "") << c.url;
    const pugi::xml_node events = full.child("TrackingEvents");
    EXPECT_EQ(std::distance(events.begin(), events.end()), c.kept ? 33 : 0) << c.url;
    const pugi::xml_node passback = Linear(
        Load(VastGenerator(MakeQuery({{"passback", "passback"}, {"passback_url", c.url}}), kAdSystem)));
    EXPECT_EQ(Text(passback.child("VideoClicks").child("ClickThrough")), c.kept ? c.url : "") << c.url;
  }
}

TEST_F(VastTest, AdSystemIsTheGivenTextInBothDocuments) {
  EXPECT_EQ(
      Text(
          Load(VastGenerator(common::Query{}, "First & <Co>")).child("Ad").child("InLine").child("AdSystem")),
      "First & <Co>");
  const pugi::xml_node passback = Load(VastGenerator(MakeQuery({{"passback", "passback"}}), "Second"));
  EXPECT_EQ(Text(passback.child("Ad").child("InLine").child("AdSystem")), "Second");
}

}  // namespace
}  // namespace addelivery
