#pragma once

// The SSP service's answer to a bid request: an OpenRTB bid response inside
// the service's own envelope (`ads`). Keys match regardless of letter case;
// unknown keys are ignored. The server writes the record back to JSON to
// fill the auction macros, so the omit rules below are part of that text.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_binding.h"

namespace addelivery::adrtb {

struct Ext {
  std::vector<std::string> Syncurls;  // null when absent
  std::int64_t Btype = 0;
};
TV_JSON_RECORD(Ext, TV_FIELD(Syncurls, "syncurls"), TV_FIELD(Btype, "btype", common::kOmitEmpty));

struct Bid {
  std::string ID;
  std::string Impid;
  double Price = 0;
  std::string Adid;
  std::string Nurl;
  std::string Burl;
  std::string Lurl;
  std::string Adm;
  std::vector<std::string> Adomain;
  std::string Cid;
  std::string Crid;
  std::int64_t H = 0;
  std::int64_t W = 0;
  adrtb::Ext Ext;
};
TV_JSON_RECORD(Bid, TV_FIELD(ID, "id", common::kOmitEmpty), TV_FIELD(Impid, "impid", common::kOmitEmpty),
               TV_FIELD(Price, "price", common::kOmitEmpty), TV_FIELD(Adid, "adid", common::kOmitEmpty),
               TV_FIELD(Nurl, "nurl", common::kOmitEmpty), TV_FIELD(Burl, "burl", common::kOmitEmpty),
               TV_FIELD(Lurl, "lurl", common::kOmitEmpty), TV_FIELD(Adm, "adm", common::kOmitEmpty),
               TV_FIELD(Adomain, "adomain", common::kOmitEmpty), TV_FIELD(Cid, "cid", common::kOmitEmpty),
               TV_FIELD(Crid, "crid", common::kOmitEmpty), TV_FIELD(H, "h", common::kOmitEmpty),
               TV_FIELD(W, "w", common::kOmitEmpty), TV_FIELD(Ext, "ext"));

struct Seatbid {
  std::vector<adrtb::Bid> Bid;
  std::string Seat;
};
TV_JSON_RECORD(Seatbid, TV_FIELD(Bid, "bid", common::kOmitEmpty), TV_FIELD(Seat, "seat", common::kOmitEmpty));

// Filled by the server from the ad source, never by the SSP service.
struct TrackingData {
  std::string Adsource_Id;
  std::string Request_Id;
  std::string Provider_Id;
  std::string ProviderSrc_Id;
  std::string Owned_by;
};
TV_JSON_RECORD(TrackingData, TV_FIELD(Adsource_Id, "Adsource_Id"), TV_FIELD(Request_Id, "Request_Id"),
               TV_FIELD(Provider_Id, "Provider_Id"), TV_FIELD(ProviderSrc_Id, "ProviderSrc_Id"),
               TV_FIELD(Owned_by, "Owned_by"));

struct Response {
  std::string Bidid;
  std::string Cur;
  adrtb::Ext Ext;
  std::string ID;
  std::vector<adrtb::Seatbid> Seatbid;
  TrackingData Tracking;
};
TV_JSON_RECORD(Response, TV_FIELD(Bidid, "bidid", common::kOmitEmpty),
               TV_FIELD(Cur, "cur", common::kOmitEmpty), TV_FIELD(Ext, "ext"),
               TV_FIELD(ID, "id", common::kOmitEmpty), TV_FIELD(Seatbid, "seatbid", common::kOmitEmpty),
               TV_FIELD(Tracking, "Tracking"));

struct Ads {
  std::int64_t Bidderid = 0;
  std::int64_t At = 0;
  std::int64_t SeconBidBuffer = 0;
  std::int64_t Adtype = 0;  // set by the server: 1 banner, 2 video
  std::string CookieSync_URL;
  double Floor_Price = 0;
  adrtb::Response Response;
};
TV_JSON_RECORD(Ads, TV_FIELD(Bidderid, "Bidderid", common::kOmitEmpty),
               TV_FIELD(At, "at", common::kOmitEmpty),
               TV_FIELD(SeconBidBuffer, "seconBidBuffer", common::kOmitEmpty),
               TV_FIELD(Adtype, "adtype", common::kOmitEmpty),
               TV_FIELD(CookieSync_URL, "cookiesync_url", common::kOmitEmpty),
               TV_FIELD(Floor_Price, "floor_price", common::kOmitEmpty), TV_FIELD(Response, "Response"));

struct RTBResponse {
  adrtb::Ads Ads;
};
TV_JSON_RECORD(RTBResponse, TV_FIELD(Ads, "ads"));

// The first bid of the first seat; nullptr when there is none.
inline const Bid* FirstBid(const RTBResponse& response) {
  const auto& seats = response.Ads.Response.Seatbid;
  if (seats.empty() || seats.front().Bid.empty()) return nullptr;
  return &seats.front().Bid.front();
}

}  // namespace addelivery::adrtb
