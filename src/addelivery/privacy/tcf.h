#pragma once

// Decoding of TCF v2 consent strings ("TC strings"): the core segment, in
// full, with the vendor consents in either of their two encodings. The other
// segments (disclosed vendors, publisher purposes) are not needed to decide
// on storage and are not read.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace addelivery::privacy {

struct TcfConsent {
  int version = 0;
  std::int64_t created_ds = 0;       // deciseconds since the Unix epoch
  std::int64_t last_updated_ds = 0;  // the same
  int cmp_id = 0;
  int cmp_version = 0;
  int consent_screen = 0;
  std::string consent_language;  // two upper-case letters
  int vendor_list_version = 0;
  int policy_version = 0;
  bool service_specific = false;
  bool purpose_one_treatment = false;  // purpose 1 was not disclosed
  std::string publisher_cc;
  std::bitset<24> purposes_consent;     // bit i: purpose i + 1
  std::bitset<24> purposes_legitimate;  // the same, legitimate interest
  std::vector<bool> vendor_consents;    // index: vendor id (0 unused)
  std::vector<bool> vendor_legitimate;  // the same, legitimate interest

  bool Purpose(int purpose) const {
    return purpose >= 1 && purpose <= 24 && purposes_consent[static_cast<std::size_t>(purpose - 1)];
  }
  bool Vendor(int vendor_id) const {
    return vendor_id >= 1 && static_cast<std::size_t>(vendor_id) < vendor_consents.size() &&
           vendor_consents[static_cast<std::size_t>(vendor_id)];
  }
};

struct TcfDecoded {
  TcfConsent consent;
  std::string error;  // empty when the string decoded; else why it did not
  bool ok() const { return error.empty(); }
};

// Decodes a consent string as carried in "gdpr_consent": base64url without
// padding, segments joined by ".", the core segment first.
TcfDecoded DecodeTcf(std::string_view text);

}  // namespace addelivery::privacy
