#pragma once

// Ad sources with their capping and targeting documents, providers, and the
// small records of the banner-size and operating-system tables.

#include <cstdint>
#include <string>

#include "addelivery/structure/catalogue_adunit.h"
#include "common/json_binding.h"

namespace addelivery::structure {

// Deliveries allowed per interval ("day", "month" or "total").
struct Capping {
  std::int64_t Count = 0;
  std::string Intervel;
};
TV_JSON_RECORD(Capping, TV_FIELD(Count, "count"), TV_FIELD(Intervel, "interval"));

// The flight, in milliseconds since the Unix epoch; EndHour 0 is open-ended.
struct Duration {
  std::int64_t EndHour = 0;
  std::int64_t StartHour = 0;
};
TV_JSON_RECORD(Duration, TV_FIELD(EndHour, "end_hour"), TV_FIELD(StartHour, "start_hour"));

// The capping document of an ad source (its hash field "capping").
struct ImpCapping {
  std::string Pacing;  // "even" or "asap"
  Capping Cappings;
  Duration Durations;
};
TV_JSON_RECORD(ImpCapping, TV_FIELD(Pacing, "pacing"), TV_FIELD(Cappings, "capping"),
               TV_FIELD(Durations, "duration"));

// Hours of one weekday (0 = Sunday) during which a source must not deliver.
struct DayWithHours {
  std::int64_t Day = 0;
  bool AllDay = false;
  common::List<std::string> Excludes;  // "00" to "23"
};
TV_JSON_RECORD(DayWithHours, TV_FIELD(Day, "day"), TV_FIELD(AllDay, "allDay"),
               TV_FIELD(Excludes, "excludes"));

// The targeting document of an ad source ("targetData_" + id).
struct TargetingData {
  common::List<std::int64_t> OS;  // ids of the "Target_OS" hash
  common::List<std::string> Country;
  common::List<std::int64_t> Enviroment;  // 1 computer, 2 phone, 3 mobile app
  common::List<DayWithHours> DaysHours;
};
TV_JSON_RECORD(TargetingData, TV_FIELD(OS, "os"), TV_FIELD(Country, "country"),
               TV_FIELD(Enviroment, "environment"), TV_FIELD(DaysHours, "daysHours"));

// An ad source: a direct campaign, an RTB endpoint, a Prebid bidder set or
// an outside ad tag ("Adsource_" hash). Only the text members come from the
// hash; sizes, capping, targeting and trackers are filled by the fetch and
// the selection steps. Members without a catalogue key are written to JSON
// under their member name.
struct AdSourceDetails {
  std::string Adsourceid;
  std::string Adformat;  // "Banner" or "Video"
  std::string Src_Obj;   // JSON settings of the source's kind
  std::string Env_Type;
  std::string Status;
  std::string Provider;
  std::string ProviderSrc;   // hash field ProviderSrc; JSON key "Endpoint_Url"
  std::string Capping_Json;  // hash field Capping_Json; JSON key "capping"
  std::string Publisher;
  std::string Banner_Size;
  std::string Adtype;  // "B_IMG", "B_HTML", "B_TAG", "B_LINK", "B_PBID", "V_VAST", ...
  std::string Thirdpartytag;
  std::string Bidprice;  // decimal text
  std::string FileName;
  std::string Name;
  std::string Is_Deleted;
  std::string Owned_by;
  std::int64_t Height = 0;
  std::int64_t Width = 0;
  ImpCapping Capping;  // from the hash field "capping"
  std::string AutoRefCapping;
  std::string Request_id;
  std::string Provider_Src_id;
  TargetingData TargetData;
  common::List<structure::Tracker_Data> Tracker_Data;
  std::string Cookie_Sync_url;
};
TV_JSON_RECORD(AdSourceDetails, TV_FIELD(Adsourceid, "adsourceid"), TV_FIELD(Adformat, "adformat"),
               TV_FIELD(Src_Obj, "src_obj"), TV_FIELD(Env_Type, "env_type"), TV_FIELD(Status, "status"),
               TV_FIELD(Provider, "provider"), TV_FIELD(ProviderSrc, "Endpoint_Url"),
               TV_FIELD(Capping_Json, "capping"), TV_FIELD(Publisher, "publisher"),
               TV_FIELD(Banner_Size, "banner_size"), TV_FIELD(Adtype, "adtype"),
               TV_FIELD(Thirdpartytag, "thirdpartytag"), TV_FIELD(Bidprice, "bidprice"),
               TV_FIELD(FileName, "filename"), TV_FIELD(Name, "name"), TV_FIELD(Is_Deleted, "is_deleted"),
               TV_FIELD(Owned_by, "owned_by"), TV_FIELD(Height, "Height"), TV_FIELD(Width, "Width"),
               TV_FIELD(Capping, "Capping"), TV_FIELD(AutoRefCapping, "AutoRefCapping"),
               TV_FIELD(Request_id, "Request_id"), TV_FIELD(Provider_Src_id, "Provider_Src_id"),
               TV_FIELD(TargetData, "TargetData"), TV_FIELD(Tracker_Data, "Tracker_Data"),
               TV_FIELD(Cookie_Sync_url, "cookie_sync_url"));

// The view of an ad source that tells whether a level's sources differ.
struct AdsourceCheck {
  std::string Adformat;
  std::string Env_Type;
  std::string Bidprice;
};
TV_JSON_RECORD(AdsourceCheck, TV_FIELD(Adformat, "adformat"), TV_FIELD(Env_Type, "env_type"),
               TV_FIELD(Bidprice, "bidprice"));

// A provider ("Provider_" hash); its Type classes the source as direct or
// programmatic.
struct ProviderDetails {
  std::string Provider_id;
  std::string Type;
  std::string ProviderSrc;
  std::string Descrption;
  std::string Publisher_id;
  std::string Status;
  std::string Is_Deleted;
};
TV_JSON_RECORD(ProviderDetails, TV_FIELD(Provider_id, "provider_id"), TV_FIELD(Type, "type"),
               TV_FIELD(ProviderSrc, "providersrc"), TV_FIELD(Descrption, "descrption"),
               TV_FIELD(Publisher_id, "publisher_id"), TV_FIELD(Status, "status"),
               TV_FIELD(Is_Deleted, "is_deleted"));

// The part of a "provider_source" entry that delivery reads.
struct ProviderCookieSync {
  std::string Cookie_sync_url;
};
TV_JSON_RECORD(ProviderCookieSync, TV_FIELD(Cookie_sync_url, "cookie_sync_url"));

// A "Tovira_Banner_Size" entry split at its capital "X".
struct BannerSize {
  std::string Height;
  std::string Width;
};
TV_JSON_RECORD(BannerSize, TV_FIELD(Height, "Height"), TV_FIELD(Width, "Width"));

// A "Target_OS" entry: the operating-system name.
struct OSValue {
  std::string OS_val;
};
TV_JSON_RECORD(OSValue, TV_FIELD(OS_val, "OS_val"));

}  // namespace addelivery::structure
