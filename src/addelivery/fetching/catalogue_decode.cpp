#include "addelivery/fetching/catalogue_decode.h"

#include "common/number.h"
#include "redisclient/reply_text.h"

namespace addelivery::fetching {
namespace {

// The field named exactly `name`, or nullptr.
const std::string* Field(const TextMap& hash, const char* name) {
  auto it = hash.find(name);
  return it == hash.end() ? nullptr : &it->second;
}

std::int64_t SizeOrZero(std::string_view text) {
  common::ParsedInt parsed = common::Atoi(text);
  return parsed.error.empty() ? parsed.value : 0;
}

template <class Tracker>
Tracker DecodeTracker(const TextMap& hash, const char* id_field, std::string Tracker::*id) {
  Tracker tracker;
  if (const std::string* value = Field(hash, id_field)) tracker.*id = *value;
  if (const std::string* value = Field(hash, "Tracker_Id")) tracker.Tracker_id = *value;
  if (const std::string* value = Field(hash, "Trackers_Data")) {
    if (auto error = common::DecodeJson(*value, tracker.Data); !error.empty()) common::Warn(error);
  }
  return tracker;
}

}  // namespace

structure::AdUnitDetails DecodeAdunit(const TextMap& hash) {
  const std::string* type = Field(hash, "adunit_type");
  if (type == nullptr || (*type != "1" && *type != "2")) return {};
  return DecodeHashRecord<structure::AdUnitDetails>(hash);
}

structure::AdSourceDetails DecodeAdsource(const TextMap& hash) {
  auto source = DecodeHashRecord<structure::AdSourceDetails>(hash);
  // A source without capping has no field, or an empty one: nothing to
  // decode and nothing wrong.
  const std::string* capping = Field(hash, "capping");
  if (capping == nullptr || capping->empty()) return source;
  if (auto error = common::DecodeJson(*capping, source.Capping); !error.empty()) common::Warn(error);
  return source;
}

bool AdsourceNeedsBannerSize(const TextMap& hash) {
  const std::string* format = Field(hash, "adformat");
  return format != nullptr && *format == "Banner";
}

BannerDimensions DecodeBannerDimensions(std::string_view value) {
  auto [width, height] = redisclient::SplitBannerSize(value);
  return {SizeOrZero(height), SizeOrZero(width)};
}

common::List<structure::ConnAdSourceDetails> DecodeConnectedAds(const TextMap& hash) {
  common::List<structure::ConnAdSourceDetails> ads;
  if (const std::string* value = Field(hash, "connectedAds")) {
    if (auto error = common::DecodeJson(*value, ads); !error.empty()) common::Warn(error);
  }
  return ads;
}

structure::Adsource_Tracker DecodeAdsourceTracker(const TextMap& hash) {
  return DecodeTracker(hash, "Source_Id", &structure::Adsource_Tracker::Adsource_id);
}

structure::Adunit_Tracker DecodeAdunitTracker(const TextMap& hash) {
  return DecodeTracker(hash, "Adunit_Id", &structure::Adunit_Tracker::Adunit_id);
}

std::string DecodeCookieSyncUrl(std::string_view entry) {
  TextMap fields;
  (void)common::DecodeJson(entry, fields);  // an unreadable entry has no address
  return DecodeHashRecord<structure::ProviderCookieSync>(fields).Cookie_sync_url;
}

}  // namespace addelivery::fetching
