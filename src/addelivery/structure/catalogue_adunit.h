#pragma once

// Ad units, their connections to ad sources and marketplaces by priority
// level, marketplaces, and the tracker lists of ad units and ad sources.

#include <cstdint>
#include <string>

#include "common/json_binding.h"

namespace addelivery::structure {

// One third-party tracker. Tracker_type "1" is an image pixel address, "2"
// script markup, "3" iframe markup; Event numbers the event it fires on.
struct Tracker_Data {
  std::string Event;
  std::string Tracker_type;
  std::string Tracker_src;
};
TV_JSON_RECORD(Tracker_Data, TV_FIELD(Event, "event"), TV_FIELD(Tracker_type, "tracker_type"),
               TV_FIELD(Tracker_src, "tracker_src"));

// An ad unit ("AdUnit_" hash). Width and Height come from the banner size
// table, never from the hash; Tracker_Data is filled by the delivery flows.
struct AdUnitDetails {
  std::string Adunit_id;
  std::string Adunit_type;  // "1" banner, "2" video
  std::string Envtype;
  std::string Status;
  std::string Banner_Size;
  std::string Name;
  std::int64_t Height = 0;
  std::int64_t Width = 0;
  common::List<structure::Tracker_Data> Tracker_Data;
  std::string Publisher;
  std::string Is_Deleted;
  std::string Coppa;  // "1": the unit's traffic is directed at children
};
TV_JSON_RECORD(AdUnitDetails, TV_FIELD(Adunit_id, "adunit_id"), TV_FIELD(Adunit_type, "adunit_type"),
               TV_FIELD(Envtype, "envtype"), TV_FIELD(Status, "status"), TV_FIELD(Banner_Size, "banner_size"),
               TV_FIELD(Name, "name"), TV_FIELD(Height, "Height"), TV_FIELD(Width, "Width"),
               TV_FIELD(Tracker_Data, "Tracker_Data"), TV_FIELD(Publisher, "publisher"),
               TV_FIELD(Is_Deleted, "is_deleted"), TV_FIELD(Coppa, "coppa"));

// An entry of a priority level's list of directly connected ad sources.
struct ConnAdSourceDetails {
  std::string Adsourceid;
};
TV_JSON_RECORD(ConnAdSourceDetails, TV_FIELD(Adsourceid, "adsourceid"));

// An entry of a priority level's list of connected marketplaces.
struct ConnMarketAdSourceDetails {
  std::string MarketAdsourceid;  // a marketplace id
};
TV_JSON_RECORD(ConnMarketAdSourceDetails, TV_FIELD(MarketAdsourceid, "marketplaceid"));

// The ad sources connected to an ad unit, per priority level, from the
// fields "priority_1" to "priority_5" of "adunit_adsource_" + ad unit id.
struct ConnAdunitDetails {
  common::List<ConnAdSourceDetails> Priorty_1;
  common::List<ConnAdSourceDetails> Priorty_2;
  common::List<ConnAdSourceDetails> Priorty_3;
  common::List<ConnAdSourceDetails> Priorty_4;
  common::List<ConnAdSourceDetails> Priorty_5;
};
TV_JSON_RECORD(ConnAdunitDetails, TV_FIELD(Priorty_1, "priority_1"), TV_FIELD(Priorty_2, "priority_2"),
               TV_FIELD(Priorty_3, "priority_3"), TV_FIELD(Priorty_4, "priority_4"),
               TV_FIELD(Priorty_5, "priority_5"));

// The marketplaces connected to an ad unit, per priority level
// ("adunit_marketplace_" + ad unit id).
struct MarketPlaceConnAdunitDetails {
  common::List<ConnMarketAdSourceDetails> Priorty_1;
  common::List<ConnMarketAdSourceDetails> Priorty_2;
  common::List<ConnMarketAdSourceDetails> Priorty_3;
  common::List<ConnMarketAdSourceDetails> Priorty_4;
  common::List<ConnMarketAdSourceDetails> Priorty_5;
};
TV_JSON_RECORD(MarketPlaceConnAdunitDetails, TV_FIELD(Priorty_1, "priority_1"),
               TV_FIELD(Priorty_2, "priority_2"), TV_FIELD(Priorty_3, "priority_3"),
               TV_FIELD(Priorty_4, "priority_4"), TV_FIELD(Priorty_5, "priority_5"));

// The ad sources of a marketplace (field "connectedAds").
struct ConnectedADSInMarketPlace {
  common::List<ConnAdSourceDetails> Adsources;
};
TV_JSON_RECORD(ConnectedADSInMarketPlace, TV_FIELD(Adsources, "connectedAds"));

// A marketplace ("MarketPlace_" hash). Members without a catalogue key of
// their own are written to JSON under their member name.
struct MarketPlace {
  std::string Marketplace_id;
  std::string Created_by;  // hash field Created_by; JSON key "createdby"
  std::string Updated_at;
  std::string Created_at;
  std::string Description;
  std::string Publisher;
  std::string Status;
  std::string Name;
  std::string Updated_by;
  std::string Is_Deleted;
};
TV_JSON_RECORD(MarketPlace, TV_FIELD(Marketplace_id, "marketplace_id"), TV_FIELD(Created_by, "createdby"),
               TV_FIELD(Updated_at, "Updated_at"), TV_FIELD(Created_at, "Created_at"),
               TV_FIELD(Description, "Description"), TV_FIELD(Publisher, "Publisher"),
               TV_FIELD(Status, "Status"), TV_FIELD(Name, "Name"), TV_FIELD(Updated_by, "Updated_by"),
               TV_FIELD(Is_Deleted, "Is_Deleted"));

// The trackers of an ad source ("Adsource_Tracker_" hash). Its fields are
// matched exactly: "Source_Id", "Tracker_Id", "Trackers_Data".
struct Adsource_Tracker {
  std::string Adsource_id;
  std::string Tracker_id;
  common::List<Tracker_Data> Data;
};
TV_JSON_RECORD(Adsource_Tracker, TV_FIELD(Adsource_id, "Adsource_id"), TV_FIELD(Tracker_id, "Tracker_id"),
               TV_FIELD(Data, "Data"));

// The trackers of an ad unit ("AdUnit_Tracker_" hash): fields "Adunit_Id",
// "Tracker_Id", "Trackers_Data", matched exactly.
struct Adunit_Tracker {
  std::string Adunit_id;
  std::string Tracker_id;
  common::List<Tracker_Data> Data;
};
TV_JSON_RECORD(Adunit_Tracker, TV_FIELD(Adunit_id, "Adunit_id"), TV_FIELD(Tracker_id, "Tracker_id"),
               TV_FIELD(Data, "Data"));

}  // namespace addelivery::structure
