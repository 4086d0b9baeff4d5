#pragma once

// The visitor's privacy signals, read once per ad request, and what they
// allow: whether this server may set or read its user cookie, sync with
// buyers, and send them a user id and the full IP address. Pure: the entry
// flows hand in the request's query and headers and the publisher's policy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.h"
#include "metrics/labels.h"

namespace addelivery::privacy {

// How a publisher's traffic is read when the request does not say whether
// the GDPR applies: kStrict treats it as applying (no consent string, no
// identifiers), kSignals as not applying. Opt-outs and COPPA are honoured
// under both.
enum class Rule { kStrict, kSignals };

// "strict" or "signals"; nothing for any other text.
std::optional<Rule> ParseRule(std::string_view text);

// The signals as the request carries them, each checked against its own
// format; a value that does not fit is dropped (and, for the consent
// string, read as no consent).
struct Signals {
  std::optional<bool> gdpr;           // "gdpr": "1" or "0"; anything else unknown
  std::string gdpr_consent;           // "gdpr_consent" (a Decision keeps it only in base64url)
  std::string us_privacy;             // "us_privacy", when a valid version 1 string
  std::string gpp;                    // "gpp", when in the GPP string's alphabet
  std::vector<std::int64_t> gpp_sid;  // "gpp_sid": comma-separated section ids
  bool coppa = false;                 // "coppa" = "1"
  bool gpc = false;                   // header "Sec-GPC: 1"
};

Signals ReadSignals(const common::Query& query, std::optional<std::string_view> sec_gpc);

// What the publisher and the ad unit say.
struct Policy {
  Rule rule = Rule::kStrict;
  bool coppa = false;  // the publisher's or the ad unit's traffic is directed at children
  int vendor_id = 0;   // our TCF vendor id; 0: the purpose consent alone decides
};

using ConsentState = metrics::ConsentState;

struct Decision {
  Signals signals;  // forwarded to buyers
  bool gdpr_applies = true;
  bool coppa = false;
  // Until the request's signals are read, nothing identifying is allowed.
  ConsentState state = ConsentState::kNoConsent;

  // Whether the user cookie may be set or read, buyers synced with, and a
  // user id and the full IP address sent to them.
  bool AllowsIdentifiers() const {
    return state == ConsentState::kNotApplicable || state == ConsentState::kConsented;
  }
};

// Decides on the signals under the policy. A consent string that does not
// decode counts as no consent and is reported (rate-limited).
Decision Decide(const Signals& signals, const Policy& policy);

// The address as buyers may see it without identifiers: IPv4 to its /24
// ("192.0.2.0"), IPv6 to its /48 ("2001:db8:1::"); anything that is not an
// address becomes empty.
std::string TruncateIp(std::string_view ip);

}  // namespace addelivery::privacy
