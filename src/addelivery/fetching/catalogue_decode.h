#pragma once

// The rules that turn what Redis holds into catalogue records, kept apart
// from the I/O so they can be read and tested on their own. None of them
// fails: missing or malformed data leaves members empty, and JSON errors
// are printed to standard output where the delivery flows expect them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/structure/catalogue.h"
#include "common/console.h"
#include "common/json_binding.h"

namespace addelivery::fetching {

using TextMap = std::map<std::string, std::string>;

// A banner size as integers; 0 x 0 when missing or malformed.
struct BannerDimensions {
  std::int64_t Height = 0;
  std::int64_t Width = 0;
};

// A record and the priority levels ("priority_1" ... "priority_5") whose
// fields the connection hash holds, lowest level first. A level whose list
// is empty (or unreadable) is still listed when its field exists.
template <class Record>
struct LevelConnections {
  Record Details;
  std::vector<std::string> Levels;
};
using AdunitConnections = LevelConnections<structure::ConnAdunitDetails>;
using MarketplaceConnections = LevelConnections<structure::MarketPlaceConnAdunitDetails>;

// A plain hash record: text members from fields named like them, ignoring
// case; everything else stays empty.
template <class Record>
Record DecodeHashRecord(const TextMap& hash) {
  Record record{};
  common::DecodeHash(hash, record);
  return record;
}

// An ad unit is read only when its field named exactly "adunit_type" is "1"
// (banner) or "2" (video); otherwise it stays entirely empty.
structure::AdUnitDetails DecodeAdunit(const TextMap& hash);

// Whether a decoded ad unit takes its size from the banner-size table.
inline bool AdunitNeedsBannerSize(const structure::AdUnitDetails& unit) { return unit.Adunit_type == "1"; }

// An ad source's text members and its capping document (field "capping";
// its JSON error is printed, a missing or empty field is no capping).
// Sizes, targeting and trackers are filled elsewhere.
structure::AdSourceDetails DecodeAdsource(const TextMap& hash);

// Whether an ad source takes its size from the banner-size table: its field
// named exactly "adformat" is "Banner".
bool AdsourceNeedsBannerSize(const TextMap& hash);

// A "Tovira_Banner_Size" value ("300X250") as integers. Pieces that are not
// plain decimal integers in range read as 0.
BannerDimensions DecodeBannerDimensions(std::string_view value);

// The level fields of a connection hash, matched exactly. A JSON error is
// printed and the level is listed all the same.
template <class Record>
LevelConnections<Record> DecodeLevels(const TextMap& hash) {
  LevelConnections<Record> out;
  auto lists = {&Record::Priorty_1, &Record::Priorty_2, &Record::Priorty_3, &Record::Priorty_4,
                &Record::Priorty_5};
  std::size_t rank = 0;
  for (auto list : lists) {
    const std::string_view level = structure::kPriorityLevels[rank++];
    auto field = hash.find(std::string(level));
    if (field == hash.end()) continue;
    out.Levels.emplace_back(level);
    if (auto error = common::DecodeJson(field->second, out.Details.*list); !error.empty())
      common::Warn(error);
  }
  return out;
}

// The ad sources of a marketplace: the JSON list in the field named exactly
// "connectedAds" (error printed); empty when absent.
common::List<structure::ConnAdSourceDetails> DecodeConnectedAds(const TextMap& hash);

// Tracker hashes: fields "Source_Id" (or "Adunit_Id"), "Tracker_Id" and
// "Trackers_Data" (a JSON list, error printed), matched exactly.
structure::Adsource_Tracker DecodeAdsourceTracker(const TextMap& hash);
structure::Adunit_Tracker DecodeAdunitTracker(const TextMap& hash);

// The cookie-sync address of a "provider_source" entry, a JSON object of
// texts; empty when the entry is missing or unreadable.
std::string DecodeCookieSyncUrl(std::string_view entry);

}  // namespace addelivery::fetching
