#include "addelivery/vast.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "addelivery/vast_events.h"
#include "addelivery/xml_writer.h"
#include "common/base64.h"
#include "common/console.h"
#include "common/number.h"

namespace addelivery {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The progress event fires ten seconds in.

// Rounded seconds reduced to [0, 86400). Works on the double directly so
// that no magnitude overflows an integer conversion.
std::int64_t SecondsOfDay(double seconds) {
  const double rounded = std::round(seconds);  // halves away from zero
  double of_day = std::fmod(rounded, static_cast<double>(kSecondsPerDay));
  if (of_day < 0) of_day += kSecondsPerDay;
  return static_cast<std::int64_t>(of_day) % kSecondsPerDay;
}

std::int64_t SecondsOfDay(std::int64_t seconds) {
  const std::int64_t of_day = seconds % kSecondsPerDay;
  return of_day < 0 ? of_day + kSecondsPerDay : of_day;
}

void WritePricing(XmlWriter& xml) {
  xml.Element("Pricing", {}, [&] {
    xml.CdataElement("model", "CPM");
    xml.CdataElement("currency", "USD");
  });
}

std::string FullDocument(const common::Query& query, std::string_view ad_system) {
  const std::string video = common::Base64DecodeLenient(query.Get("video"));
  // The click-through and tracking addresses are followed and fetched by the
  // player: anything but a web address (javascript:, data:) is left out.
  std::string click_through = common::Base64DecodeLenient(query.Get("clickurl"));
  if (!common::IsWebUrl(click_through)) click_through.clear();
  const std::string track = common::Base64DecodeLenient(query.Get("track"));
  const bool tracked = common::IsWebUrl(track);
  const std::string impression = common::Base64DecodeLenient(query.Get("impurl"));
  const std::string skip_offset = SecoundHHMMSS(query.Get("skipoftime"));
  const std::string duration = SecoundHHMMSS(query.Get("duration"));

  XmlWriter xml;
  xml.Element("VAST", {{"version", "3.0"}}, [&] {
    xml.Element("Ad", {{"id", query.Get("adunitid")}}, [&] {
      xml.Element("InLine", {}, [&] {
        xml.CdataElement("AdSystem", ad_system);
        xml.CdataElement("AdTitle", query.Get("name"));
        WritePricing(xml);
        // This server's impression tracker, when the link carries one.
        if (common::IsWebUrl(impression)) xml.CdataElement("Impression", impression);
        xml.Element("Creatives", {}, [&] {
          xml.Element("Creative", {}, [&] {
            xml.Element("Linear", {{"skipoffset", skip_offset}}, [&] {
              xml.TextElement("Duration", duration);
              xml.Element("TrackingEvents", {}, [&] {
                if (!tracked) return;
                for (const TrackingEvent& e : kTrackingEvents) {
                  const std::string url = track + "&event=" + std::string(e.reported);
                  if (e.event == kProgressEvent) {
                    xml.CdataElement("Tracking", url, {{"event", e.event}, {"offset", kProgressOffset}});
                  } else {
                    xml.CdataElement("Tracking", url, {{"event", e.event}});
                  }
                }
              });
              xml.Element("VideoClicks", {}, [&] { xml.CdataElement("ClickThrough", click_through); });
              xml.Element("MediaFiles", {}, [&] {
                xml.CdataElement("MediaFile", video,
                                 {{"delivery", "progressive"},
                                  {"type", "video/mp4"},
                                  {"scalable", "true"},
                                  {"maintainAspectRatio", "true"}});
              });
            });
          });
        });
      });
    });
  });
  return std::move(xml).Take();
}

std::string PassbackDocument(const common::Query& query, std::string_view ad_system,
                             common::RandomSource& random) {
  const std::string video = common::Base64DecodeLenient(query.Get("video"));
  const std::string ad_id = common::RandToken(5, random);

  XmlWriter xml;
  xml.Element("VAST", {{"version", "3.0"}}, [&] {
    xml.Element("Ad", {{"id", ad_id}}, [&] {
      xml.Element("InLine", {}, [&] {
        xml.CdataElement("AdSystem", ad_system);
        xml.CdataElement("AdTitle", "");
        WritePricing(xml);
        xml.CdataElement("Impression", "");
        xml.Element("Creatives", {}, [&] {
          xml.Element("Creative", {}, [&] {
            xml.Element("Linear", {}, [&] {
              xml.TextElement("Duration", "00:00:30");
              xml.Element("TrackingEvents", {}, [] {});
              // The landing page arrives as a plain URL, not base64.
              xml.Element("VideoClicks", {}, [&] {
                const std::string& landing = query.Get("passback_url");
                xml.CdataElement("ClickThrough", common::IsWebUrl(landing) ? landing : std::string());
              });
              xml.Element("MediaFiles", {}, [&] {
                xml.CdataElement("MediaFile", video,
                                 {{"delivery", "progressive"},
                                  {"bitrate", "400"},
                                  {"width", "640"},
                                  {"height", "480"},
                                  {"type", "video/mp4"},
                                  {"scalable", "true"},
                                  {"maintainAspectRatio", "true"}});
              });
            });
          });
        });
      });
    });
  });
  return std::move(xml).Take();
}

}  // namespace

std::string SecoundHHMMSS(std::string_view seconds) {
  std::int64_t of_day = 0;
  if (seconds.find('.') != std::string_view::npos) {
    const common::ParsedFloat parsed = common::ParseFloat(seconds);
    if (!parsed.error.empty()) common::Warn(parsed.error);
    of_day = SecondsOfDay(parsed.error.empty() ? parsed.value : 0.0);
  } else {
    const common::ParsedInt parsed = common::ParseInt(seconds);
    of_day = SecondsOfDay(parsed.error.empty() ? parsed.value : std::int64_t{0});
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
  return text;
}

std::string VastGenerator(const common::Query& query, std::string_view ad_system,
                          common::RandomSource& random) {
  if (query.Get("passback") == "passback") return PassbackDocument(query, ad_system, random);
  return FullDocument(query, ad_system);
}

}  // namespace addelivery
