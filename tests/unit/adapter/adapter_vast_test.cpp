#include "addelivery/adapter_vast.h"
#include "addelivery/ad/vast_impression.h"

#include <gtest/gtest.h>

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "addelivery/vast_events.h"
#include "xml_check.h"

namespace addelivery {
namespace {

using testing::Text;
using testing::XmlError;

// An outside in-line ad: one impression, one linear creative with its own
// tracking and click-through.
constexpr char kInline[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<VAST version="3.0">
  <Ad id="a1">
    <InLine>
      <AdSystem>Other</AdSystem>
      <AdTitle>Clip</AdTitle>
      <Impression><![CDATA[https://other.example/imp]]></Impression>
      <Creatives>
        <Creative>
          <Linear>
            <Duration>00:00:15</Duration>
            <TrackingEvents>
              <Tracking event="start"><![CDATA[https://other.example/start]]></Tracking>
            </TrackingEvents>
            <VideoClicks>
              <ClickThrough><![CDATA[https://landing.example/]]></ClickThrough>
            </VideoClicks>
            <MediaFiles>
              <MediaFile delivery="progressive" type="video/mp4" width="640" height="360"><![CDATA[https://cdn.example/clip.mp4]]></MediaFile>
            </MediaFiles>
          </Linear>
        </Creative>
      </Creatives>
    </InLine>
  </Ad>
</VAST>)";

// A wrapper whose linear creative has neither tracking nor clicks.
constexpr char kWrapper[] = R"(<VAST version="3.0"><Ad id="w1"><Wrapper>
<AdSystem>Other</AdSystem>
<VASTAdTagURI><![CDATA[https://other.example/next.xml]]></VASTAdTagURI>
<Impression>https://other.example/wimp</Impression>
<Creatives><Creative><Linear></Linear></Creative></Creatives>
</Wrapper></Ad></VAST>)";

// An RTB bid's in-line ad without tracking events.
constexpr char kRtbInline[] = R"(<VAST version="3.0"><Ad><InLine><AdSystem>S</AdSystem>
<Impression><![CDATA[https://ssp.example/imp]]></Impression>
<Creatives><Creative><Linear><Duration>00:00:10</Duration>
<MediaFiles><MediaFile type="video/mp4"><![CDATA[https://cdn.example/v.mp4]]></MediaFile></MediaFiles>
</Linear></Creative></Creatives></InLine></Ad></VAST>)";

AdapterTracking Ours() {
  AdapterTracking t;
  t.impression = "https://ads.example/Impression?req_id=r1&loc=https%3A%2F%2Fpub.example%2F";
  t.viewable = "https://ads.example/Event_Track?req_id=r1&event=5sView";
  t.click = "https://ads.example/Click?requestid=r1&x=]]>y";
  t.events = "https://ads.example/Event_Track?req_id=r1&adsource_id=s1";
  return t;
}

class AdapterVastTest : public ::testing::Test {
 protected:
  pugi::xml_node Load(const std::optional<std::string>& vast) {
    EXPECT_TRUE(vast.has_value());
    if (!vast) return {};
    EXPECT_EQ(XmlError(*vast), "");
    EXPECT_TRUE(doc_.load_string(vast->c_str(), pugi::parse_default | pugi::parse_cdata));
    return doc_.child("VAST");
  }

  static std::vector<std::string> Texts(pugi::xpath_node_set nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(Text(n.node()));
    return out;
  }

  // Every event of this server's list, in order, after `before` existing ones.
  static void ExpectOurEvents(pugi::xml_node linear, std::size_t before, const std::string& base) {
    ASSERT_EQ(linear.select_nodes("TrackingEvents").size(), 1u);
    const auto tracking = linear.select_nodes("TrackingEvents/Tracking");
    ASSERT_EQ(tracking.size(), before + std::size(kTrackingEvents));
    for (std::size_t i = 0; i < std::size(kTrackingEvents); ++i) {
      const pugi::xml_node t = tracking[before + i].node();
      EXPECT_EQ(std::string(t.attribute("event").value()), kTrackingEvents[i].event);
      EXPECT_EQ(Text(t), base + "&event=" + std::string(kTrackingEvents[i].reported));
    }
  }

  pugi::xml_document doc_;
};

TEST_F(AdapterVastTest, OutsideInlineGetsImpressionViewabilityEventsAndOneClickTracker) {
  const AdapterTracking t = Ours();
  const pugi::xml_node vast = Load(AddAdapterTracking(kInline, AdapterVastSource::kOutsideTag, t));
  const pugi::xml_node inline_ad = vast.child("Ad").child("InLine");
  EXPECT_EQ(Texts(inline_ad.select_nodes("Impression")),
            (std::vector<std::string>{"https://other.example/imp", t.impression}));
  // The viewable impression follows the impressions.
  EXPECT_EQ(std::string(inline_ad.child("ViewableImpression").previous_sibling().name()), "Impression");
  EXPECT_EQ(Text(inline_ad.child("ViewableImpression").child("Viewable")), t.viewable);

  const pugi::xml_node linear = inline_ad.select_node(".//Linear").node();
  ExpectOurEvents(linear, 1, t.events);
  ASSERT_EQ(linear.select_nodes("VideoClicks").size(), 1u);
  const pugi::xml_node clicks = linear.child("VideoClicks");
  EXPECT_EQ(Text(clicks.child("ClickThrough")), "https://landing.example/");
  EXPECT_EQ(Texts(clicks.select_nodes("ClickTracking")), std::vector<std::string>{t.click});
  EXPECT_EQ(std::string(clicks.first_child().name()), "ClickThrough");
  // The media file is untouched.
  EXPECT_EQ(Text(linear.child("MediaFiles").child("MediaFile")), "https://cdn.example/clip.mp4");
}

TEST_F(AdapterVastTest, WrapperWithoutTrackingGetsTheElementsCreated) {
  const AdapterTracking t = Ours();
  const pugi::xml_node vast = Load(AddAdapterTracking(kWrapper, AdapterVastSource::kOutsideTag, t));
  const pugi::xml_node wrapper = vast.child("Ad").child("Wrapper");
  EXPECT_EQ(Texts(wrapper.select_nodes("Impression")),
            (std::vector<std::string>{"https://other.example/wimp", t.impression}));
  EXPECT_EQ(Text(wrapper.child("ViewableImpression").child("Viewable")), t.viewable);
  EXPECT_EQ(Text(wrapper.child("VASTAdTagURI")), "https://other.example/next.xml");
  const pugi::xml_node linear = wrapper.select_node(".//Linear").node();
  ExpectOurEvents(linear, 0, t.events);
  EXPECT_EQ(Texts(linear.select_nodes("VideoClicks/ClickTracking")), std::vector<std::string>{t.click});
  EXPECT_EQ(std::string(linear.child("TrackingEvents").next_sibling().name()), "VideoClicks");
}

TEST_F(AdapterVastTest, OwnDocumentGetsOnlyViewabilityAndClickTracking) {
  const AdapterTracking t = Ours();
  const pugi::xml_node vast = Load(AddAdapterTracking(kInline, AdapterVastSource::kOwnDocument, t));
  const pugi::xml_node inline_ad = vast.child("Ad").child("InLine");
  EXPECT_EQ(inline_ad.select_nodes("Impression").size(), 1u);
  EXPECT_EQ(Text(inline_ad.child("ViewableImpression").child("Viewable")), t.viewable);
  const pugi::xml_node linear = inline_ad.select_node(".//Linear").node();
  EXPECT_EQ(linear.select_nodes("TrackingEvents/Tracking").size(), 1u);
  EXPECT_EQ(Texts(linear.select_nodes("VideoClicks/ClickTracking")), std::vector<std::string>{t.click});
}

TEST_F(AdapterVastTest, RtbBidGetsEventsAfterItsDurationAndNothingElse) {
  const AdapterTracking t = Ours();
  const pugi::xml_node vast = Load(AddAdapterTracking(kRtbInline, AdapterVastSource::kRtbBid, t));
  const pugi::xml_node inline_ad = vast.child("Ad").child("InLine");
  EXPECT_EQ(inline_ad.select_nodes("Impression").size(), 1u);
  EXPECT_FALSE(inline_ad.child("ViewableImpression"));
  const pugi::xml_node linear = inline_ad.select_node(".//Linear").node();
  ExpectOurEvents(linear, 0, t.events);
  EXPECT_EQ(std::string(linear.child("Duration").next_sibling().name()), "TrackingEvents");
  EXPECT_FALSE(linear.child("VideoClicks"));
}

TEST_F(AdapterVastTest, HostileUrlsStayText) {
  AdapterTracking t = Ours();
  t.impression = "x]]><Impression>evil</Impression><![CDATA[";
  t.events = "e\"'<>&\x01";
  const pugi::xml_node vast = Load(AddAdapterTracking(kInline, AdapterVastSource::kOutsideTag, t));
  const pugi::xml_node inline_ad = vast.child("Ad").child("InLine");
  EXPECT_EQ(Texts(inline_ad.select_nodes("Impression")),
            (std::vector<std::string>{"https://other.example/imp", t.impression}));
  // The control character is not an XML character: it is replaced.
  EXPECT_EQ(Text(inline_ad.select_node(".//Tracking[@event='complete']").node()),
            "e\"'<>&\xEF\xBF\xBD&event=complete");
}

TEST_F(AdapterVastTest, RefusesWhatIsNotVast) {
  const std::vector<std::string> refused = {
      "",
      "not xml at all",
      "<VAST version=\"3.0\"><Ad>",      // cut short
      "<html><body>VAST</body></html>",  // XML, but not VAST
      "{\"vast\": \"<VAST></VAST>\"}",   // JSON
      "<VAST><Ad></VAST>",               // mismatched
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(AddAdapterTracking(text, AdapterVastSource::kOutsideTag, Ours()).has_value()) << text;
  }
}

TEST_F(AdapterVastTest, ExternalEntitiesAreNotLoaded) {
  const std::string vast =
      "<?xml version=\"1.0\"?><!DOCTYPE VAST [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<VAST version=\"3.0\"><Ad><InLine><Impression>&x;</Impression></InLine></Ad></VAST>";
  const auto out = AddAdapterTracking(vast, AdapterVastSource::kOutsideTag, Ours());
  if (out) {
    EXPECT_EQ(out->find("root:"), std::string::npos);
  }
}

TEST(AddVastImpression, BillingTrackerInEveryAdAfterItsImpressions) {
  constexpr char kWrapperNoImpression[] = R"(<VAST version="3.0"><Ad><Wrapper><AdSystem>W</AdSystem>
<VASTAdTagURI>https://w.example/v</VASTAdTagURI><Creatives/></Wrapper></Ad></VAST>)";
  const std::string url = "https://bill.example/b?p=2.5&x=]]><y>";
  struct Case {
    const char* name;
    std::string vast;
    const char* kind;
    std::vector<std::string> impressions;  // in document order
  };
  const Case cases[] = {
      {"in-line after its own", kInline, "InLine", {"https://other.example/imp", url}},
      {"wrapper before its creatives", kWrapperNoImpression, "Wrapper", {url}},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> out = ad::AddVastImpression(c.vast, url);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(XmlError(*out), "") << c.name;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(out->c_str())) << c.name;
    const pugi::xml_node holder = doc.child("VAST").child("Ad").child(c.kind);
    std::vector<std::string> seen;
    pugi::xml_node last;
    for (pugi::xml_node i = holder.child("Impression"); i; i = i.next_sibling("Impression")) {
      seen.push_back(Text(i));
      last = i;
    }
    EXPECT_EQ(seen, c.impressions) << c.name;
    EXPECT_STREQ(last.next_sibling().name(), "Creatives") << c.name;
  }
  EXPECT_FALSE(ad::AddVastImpression("https://not.xml/", url));
  EXPECT_FALSE(ad::AddVastImpression("<html/>", url));
  EXPECT_FALSE(ad::AddVastImpression("<VAST version='3.0'/>", url));  // no ad to carry it
}

}  // namespace
}  // namespace addelivery
