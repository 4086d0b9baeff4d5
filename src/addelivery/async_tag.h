#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "addelivery/structure/template_settings.h"
#include "addelivery/structure/tovira_output.h"
#include "common/url.h"
#include "net/http_types.h"

namespace addelivery {

// What the async tag answers.
struct AsyncAnswer {
  std::string body;
  // The catalogue could not be read: the body is a script the tag can run
  // (the template's passback when it was read, else nothing), to be served
  // as JavaScript.
  bool unavailable = false;
};

// The async ad tag: ad markup for the tag of the request, as a script that
// writes it into the publisher page, or raw for refresh and multi-format
// calls; "invalid syntax" for a tag or template that may not deliver.
boost::asio::awaitable<AsyncAnswer> AdAsyncTag(const net::RequestPtr& request);

// The pieces of the flow, free of I/O.

// Fills the context's members from the tag's query keys (the bid re-entry
// keys excepted). Values that become element ids ("rand", "tagidRand") are
// kept only when they are plain ids (letters, digits, "-" and "_" for the
// tag element, letters, digits and "_" for the suffix); anything else is dropped.
void ReadAsyncQuery(const common::Query& query, structure::ToviraOutput& ctx);

// The refresh period and count of a template whose auto-refresh is on and
// has a non-zero rate and count, and whose period a browser timer can hold
// (1 ms to 2147483647 ms; longer periods fire at once); all zero otherwise.
struct RefreshPlan {
  std::int64_t rate_seconds = 0;
  std::int64_t max_impressions = 0;
  std::int64_t period_ms = 0;
  bool Active() const { return rate_seconds != 0 && max_impressions != 0; }
};
RefreshPlan PlanRefresh(const structure::Refresh& refresh);

// How a refreshed banner is shown: in a new iframe (the async tag), or
// inserted into the page with its scripts run (the video tag's banners).
enum class RefreshDisplay { kIframe, kInline };

struct AutoRefreshValues {
  std::string tag_id;
  std::string suffix;
  RefreshPlan plan;
  std::string delivery_ad_type;
  std::string common_path;  // file_commonpath
  std::string cors_domain;
  std::string final_adsource_type;
  std::int64_t width = 0;
  std::int64_t height = 0;
  RefreshDisplay display = RefreshDisplay::kIframe;
};
// The banner auto-refresh: the page runtime's refresh slot, which every
// period, while the count kept in local storage ("TEMPTAG_" + tag id +
// suffix) lasts, asks the server for a new ad with the same suffix and shows
// it in an iframe (or inserted into the page).
std::string AutoRefreshScript(const AutoRefreshValues& values);

// The refresh text after a banner was asked for: the auto-refresh when the
// template's refresh is on, else nothing. Decodes the banner settings again into the context; an
// active refresh names its elements by the refreshed ad's token
// (Autorefreshrand) and `suffix` becomes it.
std::string BannerRefreshScript(structure::ToviraOutput& ctx, std::string& suffix, RefreshDisplay display);

// The body for the markup of a request: raw for multi-format and refresh
// calls, otherwise the document-writing script (with the refresh script
// after banner markup).
std::string AsyncResult(const structure::ToviraOutput& ctx, std::string markup,
                        std::string_view refresh_script);

// The VAST address a video player is given for a template's linked passback.
std::string PassbackVastUrl(std::string_view common_path, std::string_view vast_url,
                            std::string_view destination);

}  // namespace addelivery
