#pragma once

// The bid request posted to the SSP service: an OpenRTB 2.5 style document
// with one impression, one demand-side entry and a one-node supply chain.
// Keys are written in the declared order; lists without elements are
// written as null unless a member says it is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_binding.h"

namespace addelivery::adrtb {

struct DSP_Obj {
  std::int64_t Id = 0;
  std::string Ver;
  std::string End_Url;
  std::int64_t At = 0;
  std::vector<std::string> Cur;
  std::string Source;
  std::string Buyer_id;
};
// No key here is dropped when unset: a default entry still sends id 0, empty strings and cur as
// null.
TV_JSON_RECORD(DSP_Obj, TV_FIELD(Id, "id"), TV_FIELD(Ver, "ver"), TV_FIELD(End_Url, "end_url"),
               TV_FIELD(At, "at"), TV_FIELD(Cur, "cur"), TV_FIELD(Source, "source"),
               TV_FIELD(Buyer_id, "buyer_id"));

// Like OpenRTB's deal object, except that its identifier goes out as "dealid" instead of "id".
struct Deals {
  std::string DealId;
  std::vector<std::string> Wseat;
};
TV_JSON_RECORD(Deals, TV_FIELD(DealId, "dealid"), TV_FIELD(Wseat, "wseat"));

struct PMP_obj {
  std::int64_t Private_Auction = 0;
  std::vector<Deals> Deal;
};
// Without deals the key disappears, so a default object becomes {"private_auction":0}.
TV_JSON_RECORD(PMP_obj, TV_FIELD(Private_Auction, "private_auction"),
               TV_FIELD(Deal, "deals", common::kOmitEmpty));

struct Banner_Obj {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::vector<std::string> Mimes;
};
TV_JSON_RECORD(Banner_Obj, TV_FIELD(Width, "w"), TV_FIELD(Height, "h"),
               TV_FIELD(Mimes, "mimes", common::kOmitEmpty));

struct IMP_Obj {
  std::string Id;
  Banner_Obj Banner;
  PMP_obj Pmp;
  // Sent as a bare number: the impression has no key that names its currency.
  double BidFloor = 0;
  std::string TagId;
  std::int64_t Interstitial = 0;
};
TV_JSON_RECORD(IMP_Obj, TV_FIELD(Id, "id"), TV_FIELD(Banner, "banner"), TV_FIELD(Pmp, "pmp"),
               TV_FIELD(BidFloor, "bidfloor"), TV_FIELD(TagId, "tagid"), TV_FIELD(Interstitial, "instl"));

struct Video_Obj {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::vector<std::string> Mimes;
  std::int64_t MaxDuration = 0;
  std::int64_t MaxBitrate = 0;
  std::vector<std::int64_t> APi;
  std::int64_t Placement = 0;
  std::vector<std::int64_t> Protocol;
  std::vector<std::int64_t> PlaybackMethod;
};
// Unlike the banner's, an empty mimes list stays in the text, as null.
TV_JSON_RECORD(Video_Obj, TV_FIELD(Width, "w"), TV_FIELD(Height, "h"), TV_FIELD(Mimes, "mimes"),
               TV_FIELD(MaxDuration, "maxduration"), TV_FIELD(MaxBitrate, "maxbitrate"), TV_FIELD(APi, "api"),
               TV_FIELD(Placement, "placement"), TV_FIELD(Protocol, "protocols"),
               TV_FIELD(PlaybackMethod, "playbackmethod"));

// The video impression puts the floor before the media object, unlike the
// banner one; SSPs read both orders, but the order is kept as peers know it.
struct IMP_Video_Obj {
  std::string Id;
  double BidFloor = 0;
  Video_Obj Video;
  PMP_obj Pmp;
  std::string TagId;
  std::int64_t Interstitial = 0;
};
TV_JSON_RECORD(IMP_Video_Obj, TV_FIELD(Id, "id"), TV_FIELD(BidFloor, "bidfloor"), TV_FIELD(Video, "video"),
               TV_FIELD(Pmp, "pmp"), TV_FIELD(TagId, "tagid"), TV_FIELD(Interstitial, "instl"));

// There is no mark for an unknown position: unset coordinates go out as lat 0 and lon 0.
struct Geo_Obj {
  double Latitude = 0;
  double Longitude = 0;
  std::int64_t Type = 0;
  std::string Country;
};
TV_JSON_RECORD(Geo_Obj, TV_FIELD(Latitude, "lat"), TV_FIELD(Longitude, "lon"), TV_FIELD(Type, "type"),
               TV_FIELD(Country, "country"));

struct Device_Obj {
  std::int64_t DNT = 0;
  std::string UA;
  std::string IP;
  std::string Make;
  std::string Model;
  std::int64_t DeviceType = 0;
  std::string OS;
  std::string OSV;
  Geo_Obj Geo;
};
TV_JSON_RECORD(Device_Obj, TV_FIELD(DNT, "dnt"), TV_FIELD(UA, "ua"), TV_FIELD(IP, "ip"),
               TV_FIELD(Make, "make"), TV_FIELD(Model, "model"), TV_FIELD(DeviceType, "devicetype"),
               TV_FIELD(OS, "os"), TV_FIELD(OSV, "osv"), TV_FIELD(Geo, "geo"));

struct Site_pub {
  std::string Id;
  std::string Name;
  std::string Domain;
};
TV_JSON_RECORD(Site_pub, TV_FIELD(Id, "id"), TV_FIELD(Name, "name"), TV_FIELD(Domain, "domain"));

struct SiteObj {
  std::string Id;
  Site_pub Publisher;
};
// Only the site's own empty id is dropped. The publisher follows under "pub", where OpenRTB says
// "publisher", and keeps its empty strings.
TV_JSON_RECORD(SiteObj, TV_FIELD(Id, "id", common::kOmitEmpty), TV_FIELD(Publisher, "pub"));

// OpenRTB has these three block lists at the top level of the request; here they are grouped under
// "restriction", and an empty one is null, not [].
struct Restrictions_Obj {
  std::vector<std::string> Badv;
  std::vector<std::string> Bcat;
  std::vector<std::string> Bapp;
};
TV_JSON_RECORD(Restrictions_Obj, TV_FIELD(Badv, "badv"), TV_FIELD(Bcat, "bcat"), TV_FIELD(Bapp, "bapp"));

// Holds no pattern: it carries the COPPA flag, sent under "reg" where OpenRTB has "regs".
struct Regex {
  std::int64_t COPPA = 0;
};
TV_JSON_RECORD(Regex, TV_FIELD(COPPA, "coppa"));

// The visitor's privacy signals as OpenRTB 2.5 buyers read them (the
// extension Prebid Server and the SSPs use); the strings are left out when
// the request carried none.
struct RegsExt {
  std::int64_t Gdpr = 0;
  std::string Us_privacy;
  std::string Gpp;
  std::vector<std::int64_t> Gpp_sid;
};
TV_JSON_RECORD(RegsExt, TV_FIELD(Gdpr, "gdpr"), TV_FIELD(Us_privacy, "us_privacy", common::kOmitEmpty),
               TV_FIELD(Gpp, "gpp", common::kOmitEmpty), TV_FIELD(Gpp_sid, "gpp_sid", common::kOmitEmpty));

struct Regs {
  std::int64_t COPPA = 0;
  RegsExt Ext;
};
TV_JSON_RECORD(Regs, TV_FIELD(COPPA, "coppa"), TV_FIELD(Ext, "ext"));

struct UserExt {
  std::string Consent;  // the TCF consent string
};
TV_JSON_RECORD(UserExt, TV_FIELD(Consent, "consent"));

struct User_Obj {
  std::string Buyeruid;
  std::optional<UserExt> Ext;  // only with a consent string
};
TV_JSON_RECORD(User_Obj, TV_FIELD(Buyeruid, "buyeruid"), TV_FIELD(Ext, "ext", common::kOmitEmpty));

// One hop of the supply chain. HP starts at 0, so a node that takes part in the payment must have
// it set to 1.
struct Nodes {
  std::string ASI;
  std::string SID;
  std::int64_t HP = 0;
};
TV_JSON_RECORD(Nodes, TV_FIELD(ASI, "asi"), TV_FIELD(SID, "sid"), TV_FIELD(HP, "hp"));

// The chain itself, despite the general name. Complete starts at 0, which reads as an incomplete
// chain until it is set to 1.
struct Configuration {
  std::string Version;
  std::int64_t Complete = 0;
  std::vector<Nodes> Node;
};
TV_JSON_RECORD(Configuration, TV_FIELD(Version, "ver"), TV_FIELD(Complete, "complete"),
               TV_FIELD(Node, "nodes"));

// The supply chain sits one level deeper than OpenRTB's schain (source ->
// ext -> schain -> config); the SSP service reads it there.
struct Schain {
  Configuration Config;
};
TV_JSON_RECORD(Schain, TV_FIELD(Config, "config"));

struct SupplychainPrebid {
  // The type is qualified because the member takes the same name inside this struct.
  adrtb::Schain Schain;
};
TV_JSON_RECORD(SupplychainPrebid, TV_FIELD(Schain, "schain"));

struct SourceExt {
  SupplychainPrebid Ext;
};
// Under the request's "source" this gives {"ext":{"schain":{"config":{...}}}}; each wrapper adds
// one level, so removing one moves the chain.
TV_JSON_RECORD(SourceExt, TV_FIELD(Ext, "ext"));

// The two kinds of bid request differ only in their impression.
template <class Impression>
struct BidRequest {
  std::string Id;
  std::int64_t At = 0;
  std::vector<DSP_Obj> DSP;
  std::int64_t Tmax = 0;
  std::vector<std::string> Cur;
  std::vector<Impression> Imp;
  Device_Obj Device;
  SiteObj Site;
  std::int64_t Test = 0;
  Restrictions_Obj Restriction;
  Regex Reg;
  adrtb::Regs Regs;
  User_Obj User;
  SourceExt Source;
};

template <class Impression>
constexpr auto TvJsonRecordOf(const BidRequest<Impression>*) {
  using TvRecordType = BidRequest<Impression>;
  constexpr std::string_view kName =
      std::is_same_v<Impression, IMP_Obj> ? "SSP_Request" : "SSP_Video_Request";
  return ::common::MakeJsonRecord<TvRecordType>(
      kName, TV_FIELD(Id, "id"), TV_FIELD(At, "at"), TV_FIELD(DSP, "dsp"), TV_FIELD(Tmax, "tmax"),
      TV_FIELD(Cur, "cur"), TV_FIELD(Imp, "imp"), TV_FIELD(Device, "device"), TV_FIELD(Site, "site"),
      TV_FIELD(Test, "test"), TV_FIELD(Restriction, "restriction"), TV_FIELD(Reg, "reg"),
      TV_FIELD(Regs, "regs"), TV_FIELD(User, "user"), TV_FIELD(Source, "source"));
}

// A banner source's request.
using SSP_Request = BidRequest<IMP_Obj>;
// A video source's request.
using SSP_Video_Request = BidRequest<IMP_Video_Obj>;

}  // namespace addelivery::adrtb
