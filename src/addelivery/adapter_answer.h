#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pieces of the header-bidding adapter's answer, free of I/O.
namespace addelivery {

// `text` with, in order and on every occurrence: '"' -> '\'', "span>'" ->
// "span>`", "'<span" -> "`<span", "callback(null, '<VAST" -> "callback(null,
// `<VAST", "InLine></Ad></VAST>'" -> "InLine></Ad></VAST>`". SSP macros such
// as "${AUCTION_PRICE}" are kept intact.
std::string AdapterJs(std::string_view text);

// Newlines removed, every run of white space (tab, line feed, form feed,
// carriage return, space) made one space, both ends trimmed.
std::string CollapseSpace(std::string_view text);

// The first impression object of the "imp" query value.
struct AdapterImp {
  bool usable = false;  // a list whose first object has a text "bidId"
  std::string bid_id;
  std::string decode_error;  // "imp" was not JSON of the right shape
  std::string video_error;   // the first object's "video" entry is not an object
};
AdapterImp ReadAdapterImp(std::string_view imp);

struct AdapterBid {
  std::string id;  // the request's "id"
  std::int64_t w = 0;
  std::int64_t h = 0;
  double price = 0;                 // US dollars
  std::optional<std::string> nurl;  // RTB video only
  std::string adm;
  std::optional<std::string> adomain;  // video only
  std::string adid;                    // also the "crid"
  std::string impid;
  bool rtb_video = false;  // adds the trailing "nhnck" member
  // Image-pixel cookie-sync addresses, answered after "cur" as
  // "ext":{"syncurls":[...]} when there are any.
  std::vector<std::string> sync_urls;
};

// The OpenRTB-style bid response carrying `bid`, members in the order
// publishers' adapters read them. Every text is a JSON string literal, so
// any request id, markup or address gives valid JSON.
std::string AdapterAnswer(const AdapterBid& bid);

// The banner markup of an adapter win as it is to be shown. Direct banners
// leave it with every double quote backslash-escaped for pasting into a
// JSON literal; the answer writer escapes by itself, so that is undone.
std::string AdapterBannerMarkup(std::string_view adapter_html, std::string_view adapter_adtype);

}  // namespace addelivery
