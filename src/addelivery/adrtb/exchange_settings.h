#pragma once

// The RTB settings of an ad source: the JSON document in its `Src_Obj`.
// Numbers are carried as decimal text and read as integers when a bid
// request is built.

#include <string>
#include <vector>

#include "common/json_binding.h"

namespace addelivery::adrtb {

struct Dealss {
  std::string Wseat;
  std::string Dealid;
};
TV_JSON_RECORD(Dealss, TV_FIELD(Wseat, "wseat"), TV_FIELD(Dealid, "dealid"));

struct Pmp {
  std::vector<Dealss> Deals;
  bool Enabled = false;
};
TV_JSON_RECORD(Pmp, TV_FIELD(Deals, "deals"), TV_FIELD(Enabled, "enabled"));

struct Mimes {
  std::vector<std::string> Image;
  std::vector<std::string> VPaid;
  std::vector<std::string> Video;
};
TV_JSON_RECORD(Mimes, TV_FIELD(Image, "image"), TV_FIELD(VPaid, "vpaid"), TV_FIELD(Video, "video"));

struct AdunitExchange {
  std::vector<std::string> B_Adv_Categories;
  std::string DNT;
  adrtb::Pmp PMP;
  std::string Site_id;
  std::string Test;
  std::string Tmax;
  std::string Interstitial;
  adrtb::Mimes Mimes;
  std::string Tag_id;
  std::string Bidder;
  std::string B_Adv_Bundle;
  std::string B_Adv_Domain;
  std::string Endpoint_URL;
  std::string Type;
  std::string DNSProxy;
  std::string CookieSync_URL;
  std::string Cookiesyc;
  std::string Publisher_id;
  std::string Auction_Type;
  std::string PrivateAuction;  // ignored: pmp.enabled decides
  std::string Maxbitrate;
  std::string Maxduration;
  std::string Protocols;
  std::string Framework;
  std::string Placement;
  std::string Protocol;
  std::string PlaybackMethod;
};
TV_JSON_RECORD(AdunitExchange, TV_FIELD(B_Adv_Categories, "cat"), TV_FIELD(DNT, "dnt"), TV_FIELD(PMP, "pmp"),
               TV_FIELD(Site_id, "site"), TV_FIELD(Test, "test"), TV_FIELD(Tmax, "tmax"),
               TV_FIELD(Interstitial, "instl"), TV_FIELD(Mimes, "mimes"), TV_FIELD(Tag_id, "tagid"),
               TV_FIELD(Bidder, "bidder"), TV_FIELD(B_Adv_Bundle, "bundle"),
               TV_FIELD(B_Adv_Domain, "adomain"), TV_FIELD(Endpoint_URL, "endpoint"),
               TV_FIELD(Type, "site_app"), TV_FIELD(DNSProxy, "dns_proxy"),
               TV_FIELD(CookieSync_URL, "cookie_sync_url"), TV_FIELD(Cookiesyc, "cookiesync"),
               TV_FIELD(Publisher_id, "publisherId"), TV_FIELD(Auction_Type, "auction_type"),
               TV_FIELD(PrivateAuction, "private_auction"), TV_FIELD(Maxbitrate, "maxbitrate"),
               TV_FIELD(Maxduration, "maxduration"), TV_FIELD(Protocols, "protocols"),
               TV_FIELD(Framework, "framework"), TV_FIELD(Placement, "placement"),
               TV_FIELD(Protocol, "protocol"), TV_FIELD(PlaybackMethod, "playbackmethod"));

}  // namespace addelivery::adrtb
