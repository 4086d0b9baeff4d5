#include "common/url_signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <utility>

namespace common {
namespace {

constexpr std::string_view kSig = "sig";
constexpr std::string_view kExpiry = "exp";
constexpr std::string_view kPageSupplied = "ps";

std::string_view RouteOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `key` is an item of the comma-separated `list`.
bool Listed(std::string_view list, std::string_view key) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == key) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string SignedText(std::string_view route, const Query& query) {
  const std::string& page_supplied = query.Get(kPageSupplied);
  std::string text(route);
  text += '\n';
  for (const auto& [key, value] : query.Values()) {
    if (key == kSig || Listed(page_supplied, key)) continue;
    text += QueryEscape(key);
    text += '=';
    text += QueryEscape(value);
    text += '&';
  }
  return text;
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

UrlSigner& Storage() {
  static UrlSigner signer;
  return signer;
}

}  // namespace

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

UrlSigner::UrlSigner(std::vector<std::string> keys, std::chrono::seconds lifetime, const Clock& clock)
    : keys_(std::move(keys)), lifetime_(lifetime), clock_(&clock) {}

std::string UrlSigner::Sign(std::string url, std::initializer_list<std::string_view> page_supplied) const {
  if (keys_.empty()) return url;
  const auto question = url.find('?');
  const std::size_t path_size = question == std::string::npos ? url.size() : question;
  const std::string route(RouteOf(std::string_view(url).substr(0, path_size)));
  std::string tail;
  if (page_supplied.size() != 0) {
    std::string list;
    for (std::string_view key : page_supplied) {
      if (!list.empty()) list += ',';
      list += key;
    }
    tail += "&ps=" + QueryEscape(list);
  }
  tail += "&exp=" + std::to_string(UnixSeconds(clock_->Now() + lifetime_));
  if (question == std::string::npos) tail.front() = '?';
  url += tail;
  const std::string text = SignedText(route, Query::Parse(std::string_view(url).substr(path_size + 1)));
  url += "&sig=";
  url += HmacSha256Hex(keys_.front(), text);
  return url;
}

SignatureCheck UrlSigner::Check(std::string_view path, const Query& query) const {
  const std::string& sig = query.Get(kSig);
  const std::string& expiry = query.Get(kExpiry);
  if (sig.empty() || expiry.empty()) return SignatureCheck::kMissing;
  const std::string text = SignedText(RouteOf(path), query);
  bool genuine = false;
  // Every key is tried, so the time does not tell which one matched.
  for (const std::string& key : keys_) genuine |= ConstantTimeEqual(HmacSha256Hex(key, text), sig);
  if (!genuine) return SignatureCheck::kForged;
  std::int64_t until = 0;
  const auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), until);
  if (ec != std::errc() || end != expiry.data() + expiry.size()) return SignatureCheck::kForged;
  return UnixSeconds(clock_->Now()) > until ? SignatureCheck::kExpired : SignatureCheck::kValid;
}

void InstallUrlSigner(UrlSigner signer) { Storage() = std::move(signer); }

const UrlSigner& UrlSigning() { return Storage(); }

std::string SignedUrl(std::string url, std::initializer_list<std::string_view> page_supplied) {
  return Storage().Sign(std::move(url), page_supplied);
}

bool IsPageSupplied(const Query& query, std::string_view key) {
  return Listed(query.Get(kPageSupplied), key);
}

}  // namespace common
