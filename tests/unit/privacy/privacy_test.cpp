#include "addelivery/privacy/privacy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "addelivery/privacy/tcf.h"
#include "common/json_binding.h"

namespace addelivery::privacy {

// Consent strings written by the IAB's encoder, with what it decodes from
// them (tests/browser/make_tcf_fixtures.mjs made the file).
struct TcfFixture {
  std::string name;
  std::string text;
  std::int64_t cmp_id = 0;
  std::int64_t cmp_version = 0;
  std::int64_t consent_screen = 0;
  std::string consent_language;
  std::int64_t vendor_list_version = 0;
  std::int64_t policy_version = 0;
  std::string publisher_cc;
  std::int64_t created_ds = 0;
  bool service_specific = false;
  bool purpose_one_treatment = false;
  std::vector<std::int64_t> purposes;
  std::vector<std::int64_t> purposes_legitimate;
  std::vector<std::int64_t> vendors;
  std::vector<std::int64_t> vendors_legitimate;
};
TV_JSON_RECORD(TcfFixture, TV_FIELD(name, "name"), TV_FIELD(text, "text"), TV_FIELD(cmp_id, "cmp_id"),
               TV_FIELD(cmp_version, "cmp_version"), TV_FIELD(consent_screen, "consent_screen"),
               TV_FIELD(consent_language, "consent_language"),
               TV_FIELD(vendor_list_version, "vendor_list_version"),
               TV_FIELD(policy_version, "policy_version"), TV_FIELD(publisher_cc, "publisher_cc"),
               TV_FIELD(created_ds, "created_ds"), TV_FIELD(service_specific, "service_specific"),
               TV_FIELD(purpose_one_treatment, "purpose_one_treatment"), TV_FIELD(purposes, "purposes"),
               TV_FIELD(purposes_legitimate, "purposes_legitimate"), TV_FIELD(vendors, "vendors"),
               TV_FIELD(vendors_legitimate, "vendors_legitimate"));

struct TcfFixtures {
  std::vector<TcfFixture> cases;
};
TV_JSON_RECORD(TcfFixtures, TV_FIELD(cases, "cases"));

namespace {

std::vector<TcfFixture> LoadFixtures() {
  std::ifstream in(TCF_FIXTURES);
  std::stringstream text;
  text << in.rdbuf();
  TcfFixtures fixtures;
  EXPECT_EQ(common::DecodeJson("{\"cases\":" + text.str() + "}", fixtures), "");
  EXPECT_FALSE(fixtures.cases.empty());
  return fixtures.cases;
}

std::vector<std::int64_t> Ids(const std::vector<bool>& bits) {
  std::vector<std::int64_t> ids;
  for (std::size_t id = 1; id < bits.size(); ++id) {
    if (bits[id]) ids.push_back(static_cast<std::int64_t>(id));
  }
  return ids;
}

template <std::size_t N>
std::vector<std::int64_t> Ids(const std::bitset<N>& bits) {
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < N; ++i) {
    if (bits[i]) ids.push_back(static_cast<std::int64_t>(i + 1));
  }
  return ids;
}

TEST(Tcf, DecodesWhatTheStandardEncoderWrote) {
  for (const TcfFixture& want : LoadFixtures()) {
    const TcfDecoded got = DecodeTcf(want.text);
    ASSERT_TRUE(got.ok()) << want.name << ": " << got.error;
    const TcfConsent& c = got.consent;
    EXPECT_EQ(c.version, 2) << want.name;
    EXPECT_EQ(c.cmp_id, want.cmp_id) << want.name;
    EXPECT_EQ(c.cmp_version, want.cmp_version) << want.name;
    EXPECT_EQ(c.consent_screen, want.consent_screen) << want.name;
    EXPECT_EQ(c.consent_language, want.consent_language) << want.name;
    EXPECT_EQ(c.vendor_list_version, want.vendor_list_version) << want.name;
    EXPECT_EQ(c.policy_version, want.policy_version) << want.name;
    EXPECT_EQ(c.publisher_cc, want.publisher_cc) << want.name;
    EXPECT_EQ(c.created_ds, want.created_ds) << want.name;
    EXPECT_EQ(c.service_specific, want.service_specific) << want.name;
    EXPECT_EQ(c.purpose_one_treatment, want.purpose_one_treatment) << want.name;
    EXPECT_EQ(Ids(c.purposes_consent), want.purposes) << want.name;
    EXPECT_EQ(Ids(c.purposes_legitimate), want.purposes_legitimate) << want.name;
    EXPECT_EQ(Ids(c.vendor_consents), want.vendors) << want.name;
    EXPECT_EQ(Ids(c.vendor_legitimate), want.vendors_legitimate) << want.name;
  }
}

TEST(Tcf, MalformedStringsDoNotDecode) {
  const std::vector<TcfFixture> fixtures = LoadFixtures();
  const std::string good = fixtures.front().text;
  const std::string core = good.substr(0, good.find('.'));
  // The publisher restrictions end the core segment: cut them off and the
  // string must not read as complete.
  const std::string restricted = fixtures.at(3).text;
  const std::string restricted_core = restricted.substr(0, restricted.find('.'));
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty"},
      {core.substr(0, 20), "cut short in the header"},
      {core.substr(0, core.size() - 8), "cut short in the vendors"},
      {restricted_core.substr(0, restricted_core.size() - 4), "cut short in the restrictions"},
      {"BOEFEAyOEFEAyAHABDENAI4AAAB9vABAASA", "a version 1 string"},
      {"CQtE+2QQtH80AAfAHCENCWEgAPAAAAAAAAYgF5wAwACgAcAXmAAAAAAA", "standard base64 characters"},
      {"CQtE_2QQ tH80AAfAHCENCWEgAPAAAAAAAAYgF5wAwACgAcAXmAAAAAAA", "a space"},
      {std::string(20000, 'C'), "absurdly long"},
  };
  for (const auto& [text, name] : cases) EXPECT_FALSE(DecodeTcf(text).ok()) << name;
}

const std::string& StringOf(std::string_view name) {
  static const std::vector<TcfFixture> fixtures = LoadFixtures();
  for (const TcfFixture& f : fixtures) {
    if (f.name == name) return f.text;
  }
  throw std::out_of_range(std::string(name));
}

Decision DecideOn(const std::string& query, std::optional<std::string_view> gpc, Policy policy = {}) {
  return Decide(ReadSignals(common::Query::Parse(query), gpc), policy);
}

TEST(Privacy, WhatTheSignalsAllow) {
  const std::string consented = "gdpr=1&gdpr_consent=" + StringOf("storage and vendors consented, bit field");
  const std::string no_storage = "gdpr=1&gdpr_consent=" + StringOf("no storage consent, vendor consented");
  const std::string ranges = "gdpr=1&gdpr_consent=" + StringOf("storage consented, many vendors in ranges");
  const std::string undisclosed = "gdpr=1&gdpr_consent=" + StringOf("purpose one not disclosed");
  const Policy strict;
  const Policy signals{Rule::kSignals, false, 0};
  const Policy vendor_755{Rule::kStrict, false, 755};
  const Policy vendor_1000{Rule::kStrict, false, 1000};
  const Policy children{Rule::kSignals, true, 0};
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string_view> gpc;
    Policy policy;
    ConsentState state;
    bool gdpr_applies;
  };
  const Case cases[] = {
      {"strict rule, nothing said", "", std::nullopt, strict, ConsentState::kNoConsent, true},
      {"signals rule, nothing said", "", std::nullopt, signals, ConsentState::kNotApplicable, false},
      {"gdpr=0 under the strict rule", "gdpr=0", std::nullopt, strict, ConsentState::kNotApplicable, false},
      {"gdpr=1 without a string", "gdpr=1", std::nullopt, signals, ConsentState::kNoConsent, true},
      {"gdpr unreadable reads as unknown", "gdpr=yes", std::nullopt, strict, ConsentState::kNoConsent, true},
      {"GPP's EU section says the GDPR applies", "gpp_sid=7,2", std::nullopt, signals,
       ConsentState::kNoConsent, true},
      {"gdpr=0 wins over GPP's sections", "gdpr=0&gpp_sid=2", std::nullopt, signals,
       ConsentState::kNotApplicable, false},
      {"GPP without the EU section", "gpp_sid=7", std::nullopt, signals, ConsentState::kNotApplicable, false},
      {"storage consented", consented, std::nullopt, strict, ConsentState::kConsented, true},
      {"storage refused", no_storage, std::nullopt, strict, ConsentState::kNoConsent, true},
      {"purpose one not disclosed", undisclosed, std::nullopt, strict, ConsentState::kNoConsent, true},
      {"our vendor consented", consented, std::nullopt, vendor_755, ConsentState::kConsented, true},
      {"our vendor not consented", consented, std::nullopt, vendor_1000, ConsentState::kNoConsent, true},
      {"our vendor left out of the ranges", ranges, std::nullopt, vendor_755, ConsentState::kNoConsent, true},
      {"vendor inside the ranges", ranges, std::nullopt, vendor_1000, ConsentState::kConsented, true},
      {"malformed string", "gdpr=1&gdpr_consent=COwoah", std::nullopt, strict, ConsentState::kMalformed,
       true},
      {"string outside the alphabet", "gdpr=1&gdpr_consent=%3Cscript%3E", std::nullopt, strict,
       ConsentState::kMalformed, true},
      {"us_privacy opt-out", "gdpr=0&us_privacy=1YYN", std::nullopt, strict, ConsentState::kOptOut, false},
      {"us_privacy without opt-out", "gdpr=0&us_privacy=1YNN", std::nullopt, strict,
       ConsentState::kNotApplicable, false},
      {"us_privacy not valid", "gdpr=0&us_privacy=1YYNX", std::nullopt, strict, ConsentState::kNotApplicable,
       false},
      {"global privacy control", consented, "1", strict, ConsentState::kOptOut, true},
      {"global privacy control off", consented, "0", strict, ConsentState::kConsented, true},
      {"coppa query", consented + "&coppa=1", std::nullopt, strict, ConsentState::kCoppa, true},
      {"coppa policy", "gdpr=0", std::nullopt, children, ConsentState::kCoppa, false},
  };
  for (const Case& c : cases) {
    const Decision d = DecideOn(c.query, c.gpc, c.policy);
    EXPECT_EQ(d.state, c.state) << c.name;
    EXPECT_EQ(d.gdpr_applies, c.gdpr_applies) << c.name;
    const bool identifiers = c.state == ConsentState::kConsented || c.state == ConsentState::kNotApplicable;
    EXPECT_EQ(d.AllowsIdentifiers(), identifiers) << c.name;
  }
}

TEST(Privacy, ForwardsOnlyWellFormedSignals) {
  const std::string tcf = StringOf("global scope with a disclosed vendors segment");
  Decision d = DecideOn(
      "gdpr=1&gdpr_consent=" + tcf + "&us_privacy=1NYN&gpp=DBABMA~" + tcf.substr(0, 30) + "&gpp_sid=2,6",
      std::nullopt);
  EXPECT_EQ(d.signals.gdpr_consent, tcf);
  EXPECT_EQ(d.signals.us_privacy, "1NYN");
  EXPECT_EQ(d.signals.gpp, "DBABMA~" + tcf.substr(0, 30));
  EXPECT_EQ(d.signals.gpp_sid, (std::vector<std::int64_t>{2, 6}));
  EXPECT_FALSE(d.coppa);

  // Values that could not be the signal they claim to be are not forwarded.
  d = DecideOn("gdpr=1&gdpr_consent=a%22b&us_privacy=2YYN&gpp=%3Cb%3E&gpp_sid=2,x", std::nullopt);
  EXPECT_EQ(d.signals.gdpr_consent, "");
  EXPECT_EQ(d.signals.us_privacy, "");
  EXPECT_EQ(d.signals.gpp, "");
  EXPECT_TRUE(d.signals.gpp_sid.empty());
  for (const char* sid : {"", ",", "2,", "-2", "+2", "99999999", "2;6"}) {
    EXPECT_TRUE(DecideOn(std::string("gpp_sid=") + sid, std::nullopt).signals.gpp_sid.empty()) << sid;
  }
}

TEST(Privacy, TruncatesAddressesForBuyers) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.77", "192.0.2.0"},
      {"10.1.2.3", "10.1.2.0"},
      {"2001:db8:85a3:8d3:1319:8a2e:370:7348", "2001:db8:85a3::"},
      {"2001:db8::1", "2001:db8::"},
      {"::ffff:192.0.2.77", "::ffff:192.0.2.0"},
      {"", ""},
      {"not an address", ""},
      {"192.0.2.1, 10.0.0.1", ""},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(TruncateIp(ip), want) << ip;
}

}  // namespace
}  // namespace addelivery::privacy
