#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/url.h"

// Tracking addresses this server hands out carry an HMAC-SHA256 over their
// route, their parameters and an expiry, so that an event row is only ever
// stored for an address the server wrote itself.
//
// The signed text is the route (the last path segment), then every query
// pair but "sig" in key order, each key and value query-escaped: the form
// does not depend on the order or the escaping the browser happened to use,
// and a value cannot pass for a key. "exp" (Unix seconds) is one of the
// pairs. A page that must append a value it only learns in the browser (a
// bid's price, a video event's name) may do so for the keys that "ps" lists;
// "ps" itself is signed, and the handler checks those values on their own.
namespace common {

// HMAC-SHA256 of `message` under `key`, as 64 lower-case hex digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// Equality whose time depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

enum class SignatureCheck {
  kValid,
  kMissing,  // no "sig" (or no "exp"): not an address of ours
  kForged,   // a signature no accepted key made: wrong, or a parameter changed
  kExpired,  // genuine, but older than its lifetime
};

class UrlSigner {
 public:
  // Signs nothing and accepts nothing (tests of builders without keys).
  UrlSigner() = default;
  // `keys`: the first signs, every one is accepted (rotation). `clock` must
  // outlive the signer.
  UrlSigner(std::vector<std::string> keys, std::chrono::seconds lifetime, const Clock& clock);

  // `url` (which has a query) with "&ps=" (when `page_supplied` names keys),
  // "&exp=" and "&sig=" appended. Unchanged without keys.
  std::string Sign(std::string url, std::initializer_list<std::string_view> page_supplied = {}) const;

  // Whether `query`, received on `path`, is one this server signed and
  // still valid. Keys the "ps" list names are left out of the check.
  SignatureCheck Check(std::string_view path, const Query& query) const;

  bool HasKeys() const { return !keys_.empty(); }

 private:
  std::vector<std::string> keys_;
  std::chrono::seconds lifetime_{0};
  const Clock* clock_ = &DefaultClock();
};

// The process's signer: installed by main before the listener opens, never
// changed while requests are served.
void InstallUrlSigner(UrlSigner signer);
const UrlSigner& UrlSigning();

// UrlSigning().Sign(...): the one way builders sign a tracking address.
std::string SignedUrl(std::string url, std::initializer_list<std::string_view> page_supplied = {});

// Whether `key` is one that the "ps" pair of `query` names.
bool IsPageSupplied(const Query& query, std::string_view key);

}  // namespace common
