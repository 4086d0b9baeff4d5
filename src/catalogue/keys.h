#pragma once

// The Redis keys of the catalogue. A key is its prefix followed by the id
// exactly as given: ids are neither escaped nor checked here (validation
// decides later whether the record found is usable), and commands carry
// keys as binary-safe arguments, so an odd id only names a key that does
// not exist.

#include <string>
#include <string_view>

namespace catalogue {

namespace key_detail {
inline std::string Join(std::string_view prefix, std::string_view id) {
  std::string key;
  key.reserve(prefix.size() + id.size());
  key.append(prefix).append(id);
  return key;
}
}  // namespace key_detail

// Hashes read by name.
inline constexpr std::string_view kBannerSizeHash = "Tovira_Banner_Size";   // id -> "300X250"
inline constexpr std::string_view kTargetOsHash = "Target_OS";              // id -> OS name
inline constexpr std::string_view kProviderSourceHash = "provider_source";  // id -> JSON
inline constexpr std::string_view kMultiCurrencyHash = "multicurrency";     // code -> Currency_data JSON

inline std::string TagKey(std::string_view tag_id) { return key_detail::Join("Tag_", tag_id); }
inline std::string TemplateKey(std::string_view template_id) {
  return key_detail::Join("tag_temp_", template_id);
}
inline std::string AdunitKey(std::string_view adunit_id) { return key_detail::Join("AdUnit_", adunit_id); }
inline std::string AdsourceKey(std::string_view adsource_id) {
  return key_detail::Join("Adsource_", adsource_id);
}
// A string key holding the TargetingData JSON of an ad source.
inline std::string TargetDataKey(std::string_view adsource_id) {
  return key_detail::Join("targetData_", adsource_id);
}
inline std::string AdunitAdsourceKey(std::string_view adunit_id) {
  return key_detail::Join("adunit_adsource_", adunit_id);
}
inline std::string AdunitMarketplaceKey(std::string_view adunit_id) {
  return key_detail::Join("adunit_marketplace_", adunit_id);
}
inline std::string MarketplaceKey(std::string_view marketplace_id) {
  return key_detail::Join("MarketPlace_", marketplace_id);
}
inline std::string MarketplaceAdsourceKey(std::string_view marketplace_id) {
  return key_detail::Join("MarketPlaceAdsource_", marketplace_id);
}
inline std::string ProviderKey(std::string_view provider_id) {
  return key_detail::Join("Provider_", provider_id);
}
inline std::string PublisherKey(std::string_view publisher_id) {
  return key_detail::Join("Publisher_", publisher_id);
}
// No separator between the prefix and the id: "Publisher_seller" + id.
inline std::string PublisherSellerKey(std::string_view publisher_id) {
  return key_detail::Join("Publisher_seller", publisher_id);
}
inline std::string PaymentSettingsKey(std::string_view publisher_id) {
  return key_detail::Join("Payment_Settings_", publisher_id);
}
inline std::string PublisherSettingsKey(std::string_view publisher_id) {
  return key_detail::Join("Settings_", publisher_id);
}
inline std::string AdsourceTrackerKey(std::string_view adsource_id) {
  return key_detail::Join("Adsource_Tracker_", adsource_id);
}
inline std::string AdunitTrackerKey(std::string_view adunit_id) {
  return key_detail::Join("AdUnit_Tracker_", adunit_id);
}

// The fields of the connection hashes, lowest level first.
inline constexpr std::string_view kPriorityLevels[] = {"priority_1", "priority_2", "priority_3", "priority_4",
                                                       "priority_5"};

}  // namespace catalogue
