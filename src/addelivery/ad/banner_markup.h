#pragma once

// Pure builders of the direct banner markup: tracking URLs, tracker
// buckets, the element token and the four fragments. No I/O here: AdRender
// fetches the trackers and the settings and hands them in.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "addelivery/adrtb/rtb_response.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_binding.h"
#include "common/random.h"
#include "configuration/settings_fwd.h"

namespace addelivery::ad {

// The landing page of a direct ad source, from its Src_Obj.
struct ClickThrough {
  std::string Bidder;
  std::string ClickThrough;
};
TV_JSON_RECORD(ClickThrough, TV_FIELD(Bidder, "bidder"), TV_FIELD(ClickThrough, "clickthrough"));

// The image address of a "B_LINK" banner, from its Src_Obj.
struct Platform {
  std::string Bidder;
  std::string Platform_link;
};
TV_JSON_RECORD(Platform, TV_FIELD(Bidder, "bidder"), TV_FIELD(Platform_link, "platform_link"));

// The settings the banner markup reads.
struct BannerSettings {
  std::string protocol;            // webpath_protocol, with its "://"
  std::string delivery;            // webpath_delivery: this server's host
  std::string images;              // webpath_images: host of image creatives
  std::string image;               // webpath_image: host of HTML5 creatives
  std::string viewability_script;  // script_viewability
  std::string runtime_base;        // file_commonpath: where the page runtime is served

  static BannerSettings From(const configuration::Settings& settings);
};

// The request's Referer header: the page address the tracking URLs carry.
std::string Referer(const structure::ToviraOutput& ctx);

// The page runtime's banner slot, as the runtime reads it: the markup
// holds the elements, the runtime watches viewability and counts clicks.
// Written after the banner's elements as one call into the runtime.
struct BannerConfig {
  std::string suffix;
  std::string requestId;
  std::string viewableUrl;
  std::string clickUrl;
  std::string viewability;
  std::int64_t percent = 75;
  std::string viewableTrackers;
  std::string clickTrackers;
  std::string clicks;
  std::string clickBox;
  std::string impressionUrl;
  std::string winningAdType;
  std::string winningResponse;
};
TV_JSON_RECORD(BannerConfig, TV_FIELD(suffix, "suffix"), TV_FIELD(requestId, "requestId"),
               TV_FIELD(viewableUrl, "viewableUrl"), TV_FIELD(clickUrl, "clickUrl"),
               TV_FIELD(viewability, "viewability"), TV_FIELD(percent, "percent"),
               TV_FIELD(viewableTrackers, "viewableTrackers", common::kOmitEmpty),
               TV_FIELD(clickTrackers, "clickTrackers", common::kOmitEmpty), TV_FIELD(clicks, "clicks"),
               TV_FIELD(clickBox, "clickBox", common::kOmitEmpty),
               TV_FIELD(impressionUrl, "impressionUrl", common::kOmitEmpty),
               TV_FIELD(winningAdType, "winningAdType", common::kOmitEmpty),
               TV_FIELD(winningResponse, "winningResponse", common::kOmitEmpty));

enum class TrackerEvent { kImpression = 0, kViewable = 1, kClick = 2 };
enum class TrackerKind { kImg = 0, kJs = 1, kIframe = 2 };

// Prepared tracker texts by event and kind, each bucket the concatenation
// of its entries in gathering order.
struct TrackerBuckets {
  std::array<std::array<std::string, 3>, 3> text;

  const std::string& At(TrackerEvent event, TrackerKind kind) const {
    return text[static_cast<std::size_t>(event)][static_cast<std::size_t>(kind)];
  }
  // The img, then the js, then the iframe bucket of `event`.
  std::string Group(TrackerEvent event) const;
  bool Empty(TrackerEvent event) const;
};

// Gathers the ad source's trackers, then the ad unit's, each in stored
// order. Entries whose event or type is not one of "1", "2", "3" are
// skipped. Image pixel addresses are HTML-escaped into their attribute;
// script and iframe markup is the catalogue's own markup and stays raw.
TrackerBuckets GatherTrackers(std::span<const structure::Tracker_Data> adsource,
                              std::span<const structure::Tracker_Data> adunit);

// The four tracking addresses of a delivered banner. Every value is
// escaped as a query value.
struct TrackingUrls {
  std::string click_through;
  std::string click_beacon;
  std::string impression;
  std::string viewable;
};
TrackingUrls BuildTrackingUrls(const structure::AdSourceDetails& winner, const structure::ToviraOutput& ctx,
                               std::string_view landing, const BannerSettings& settings);

// The tracking addresses of a winning RTB answer; `event` is the video
// event base (no "event" key).
struct RtbTrackingUrls {
  std::string impression;
  std::string click;
  std::string viewable;
  std::string event;
};
RtbTrackingUrls BuildRtbTrackingUrls(const adrtb::RTBResponse& final, const adrtb::Bid& bid,
                                     const structure::ToviraOutput& ctx, const BannerSettings& settings);

// The element token: ctx.Autorefreshrand when it is set and made only of
// letters, digits and "_" (it becomes part of script identifiers);
// otherwise a new 5-byte token, stored in ctx.Autorefreshrand.
std::string ElementToken(structure::ToviraOutput& ctx, common::RandomSource& random);

// The banner kinds this markup shows: "B_IMG", "B_HTML", "B_TAG", "B_LINK".
bool IsBannerAdtype(std::string_view adtype);

// Builds the whole banner of `winner` into ctx: DeliveryAdType, the
// tracking URLs, Html (the banner's elements, then the page runtime's
// banner slot with its configuration), the adapter fields and Internal_ad.
// A winner of another Adtype shows nothing, so it leaves ctx untouched and
// the ad counts as not delivered. Does not record the win.
void RenderBanner(const structure::AdSourceDetails& winner, const TrackerBuckets& trackers,
                  const BannerSettings& settings, structure::ToviraOutput& ctx,
                  common::RandomSource& random = common::SystemRandom());

// Builds the banner of `final` (which has a first bid) into ctx: Html after
// what it already holds (cookie-sync pixels), DeliveryAdType, Viewable_Imp,
// the adapter fields and External_ad. Pure.
void RenderRtbBanner(const adrtb::RTBResponse& final, const TrackerBuckets& trackers,
                     const BannerSettings& settings, structure::ToviraOutput& ctx,
                     common::RandomSource& random = common::SystemRandom());

}  // namespace addelivery::ad
