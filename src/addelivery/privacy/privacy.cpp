#include "addelivery/privacy/privacy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "addelivery/privacy/tcf.h"
#include "common/console.h"
#include "common/number.h"

namespace addelivery::privacy {
namespace {

// Long enough for any string a CMP writes, short enough to bound what is
// copied into every bid request.
constexpr std::size_t kMaxSignalLength = 4096;

bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Base64url characters and the separators given.
bool InAlphabet(std::string_view text, std::string_view separators) {
  if (text.size() > kMaxSignalLength) return false;
  for (char c : text) {
    if (!IsBase64UrlChar(c) && separators.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Version "1", then notice given, opted out of sale and covered by the
// LSPA, each "Y", "N" or "-" (not applicable).
bool IsUsPrivacy(std::string_view text) {
  if (text.size() != 4 || text[0] != '1') return false;
  for (char c : text.substr(1)) {
    if (c != 'Y' && c != 'N' && c != '-') return false;
  }
  return true;
}

// "2,6": section ids of the GPP string; any piece that is not a small
// non-negative integer voids the list.
std::vector<std::int64_t> SectionIds(std::string_view text) {
  std::vector<std::int64_t> ids;
  if (text.empty() || text.size() > 256) return ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = text.substr(start, comma - start);
    if (piece.empty() || piece[0] < '0' || piece[0] > '9') return {};
    const common::ParsedInt id = common::ParseInt(piece);
    if (!id.error.empty() || id.value > 0xffff) return {};
    ids.push_back(id.value);
    start = comma + 1;
  }
  return ids;
}

ConsentState GdprState(const Signals& signals, const Policy& policy) {
  if (signals.gdpr_consent.empty()) return ConsentState::kNoConsent;
  const TcfDecoded tcf = DecodeTcf(signals.gdpr_consent);
  if (!tcf.ok()) {
    common::Warn("gdpr_consent is not a TCF v2 consent string (" + tcf.error + "): read as no consent");
    return ConsentState::kMalformed;
  }
  // Purpose 1 is storing and reading on the device; a string that did not
  // disclose it (purpose one treatment) gives no such consent either.
  if (!tcf.consent.Purpose(1)) return ConsentState::kNoConsent;
  if (policy.vendor_id > 0 && !tcf.consent.Vendor(policy.vendor_id)) return ConsentState::kNoConsent;
  return ConsentState::kConsented;
}

}  // namespace

std::optional<Rule> ParseRule(std::string_view text) {
  if (text == "strict") return Rule::kStrict;
  if (text == "signals") return Rule::kSignals;
  return std::nullopt;
}

Signals ReadSignals(const common::Query& query, std::optional<std::string_view> sec_gpc) {
  Signals s;
  const std::string& gdpr = query.Get("gdpr");
  if (gdpr == "1") s.gdpr = true;
  if (gdpr == "0") s.gdpr = false;
  const std::string& consent = query.Get("gdpr_consent");
  // A string outside the alphabet is still "a consent string" that does
  // not decode: kept for the decision, never forwarded (see Decide).
  s.gdpr_consent = consent.substr(0, kMaxSignalLength + 1);
  if (IsUsPrivacy(query.Get("us_privacy"))) s.us_privacy = query.Get("us_privacy");
  if (InAlphabet(query.Get("gpp"), "~.")) s.gpp = query.Get("gpp");
  s.gpp_sid = SectionIds(query.Get("gpp_sid"));
  s.coppa = query.Get("coppa") == "1";
  s.gpc = sec_gpc && *sec_gpc == "1";
  return s;
}

Decision Decide(const Signals& signals, const Policy& policy) {
  Decision d;
  d.signals = signals;
  d.coppa = policy.coppa || signals.coppa;
  // A GPP string whose applicable sections hold the TCF EU one (2) says
  // the GDPR applies when "gdpr" does not say.
  const bool gpp_eu = std::find(signals.gpp_sid.begin(), signals.gpp_sid.end(), 2) != signals.gpp_sid.end();
  d.gdpr_applies = signals.gdpr.value_or(gpp_eu || policy.rule == Rule::kStrict);
  const bool opted_out = signals.gpc || (signals.us_privacy.size() == 4 && signals.us_privacy[2] == 'Y');
  const ConsentState gdpr = d.gdpr_applies ? GdprState(signals, policy) : ConsentState::kNotApplicable;
  if (d.coppa) {
    d.state = ConsentState::kCoppa;
  } else if (opted_out) {
    d.state = ConsentState::kOptOut;
  } else {
    d.state = gdpr;
  }
  // Buyers get the string the visitor's CMP wrote, and nothing that could
  // not be one.
  if (!InAlphabet(d.signals.gdpr_consent, ".")) d.signals.gdpr_consent.clear();
  return d;
}

std::string TruncateIp(std::string_view ip) {
  const std::string text(ip.substr(0, INET6_ADDRSTRLEN));
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    bytes[3] = 0;
    inet_ntop(AF_INET, bytes.data(), out.data(), out.size());
    return out.data();
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    // An IPv4 address written as IPv6 keeps its /24, like any IPv4 one.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool mapped = std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0;
    if (mapped) {
      bytes[15] = 0;
    } else {
      std::memset(bytes.data() + 6, 0, 10);
    }
    inet_ntop(AF_INET6, bytes.data(), out.data(), out.size());
    return out.data();
  }
  return std::string();
}

}  // namespace addelivery::privacy
