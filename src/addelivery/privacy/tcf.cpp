#include "addelivery/privacy/tcf.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace addelivery::privacy {
namespace {

// A string longer than this is not a consent string a CMP writes (a core
// segment with a bit field for every vendor id is about 1.5 KB); the bound
// keeps a hostile value from costing more than a glance.
constexpr std::size_t kMaxLength = 16384;

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Reads the segment's bits most significant first, six to a character. A
// read past the end fails and leaves the reader failed.
class BitReader {
 public:
  explicit BitReader(std::string_view segment) : text_(segment) {}

  std::optional<std::uint64_t> Read(int bits) {
    std::uint64_t value = 0;
    for (int i = 0; i < bits; ++i) {
      const std::size_t at = position_ / 6;
      if (at >= text_.size()) return std::nullopt;
      const int sextet = Sextet(text_[at]);
      if (sextet < 0) return std::nullopt;
      const int bit = (sextet >> (5 - static_cast<int>(position_ % 6))) & 1;
      value = (value << 1) | static_cast<std::uint64_t>(bit);
      ++position_;
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Reads fields in order, remembering the first failure; later reads are
// then no-ops, so a decoder reads straight through and checks once.
class Fields {
 public:
  explicit Fields(std::string_view segment) : bits_(segment) {}

  std::uint64_t Int(int bits, const char* name) {
    if (!error_.empty()) return 0;
    std::optional<std::uint64_t> value = bits_.Read(bits);
    if (!value) {
      error_ = std::string("cut short in ") + name;
      return 0;
    }
    return *value;
  }
  bool Bit(const char* name) { return Int(1, name) != 0; }
  std::string Letters(int count, const char* name) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t letter = Int(6, name);
      if (letter > 25) Fail(std::string("letter out of range in ") + name);
      out += static_cast<char>('A' + (letter % 26));
    }
    return out;
  }
  void Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
  }
  const std::string& error() const { return error_; }

 private:
  BitReader bits_;
  std::string error_;
};

// A vendor section: the largest id, then either one bit per vendor or a
// list of single ids and ranges.
std::vector<bool> Vendors(Fields& f, const char* name) {
  const auto max_id = static_cast<std::size_t>(f.Int(16, name));
  std::vector<bool> vendors;
  if (!f.error().empty()) return vendors;
  vendors.assign(max_id + 1, false);
  if (!f.Bit(name)) {
    for (std::size_t id = 1; id <= max_id && f.error().empty(); ++id) vendors[id] = f.Bit(name);
    return vendors;
  }
  const std::uint64_t entries = f.Int(12, name);
  for (std::uint64_t i = 0; i < entries && f.error().empty(); ++i) {
    const bool range = f.Bit(name);
    const auto first = static_cast<std::size_t>(f.Int(16, name));
    const auto last = range ? static_cast<std::size_t>(f.Int(16, name)) : first;
    if (!f.error().empty()) break;
    if (first == 0 || first > last || last > max_id) {
      f.Fail(std::string("vendor range out of bounds in ") + name);
      break;
    }
    // A word at a time: a hostile string may list many wide ranges.
    std::fill(vendors.begin() + static_cast<std::ptrdiff_t>(first),
              vendors.begin() + static_cast<std::ptrdiff_t>(last) + 1, true);
  }
  return vendors;
}

// Publisher restrictions are not needed here, but they are walked so that
// a string whose restrictions are cut short reads as malformed.
void SkipRestrictions(Fields& f) {
  const std::uint64_t count = f.Int(12, "publisher restrictions");
  for (std::uint64_t i = 0; i < count && f.error().empty(); ++i) {
    f.Int(6, "publisher restrictions");  // purpose
    f.Int(2, "publisher restrictions");  // restriction type
    const std::uint64_t entries = f.Int(12, "publisher restrictions");
    for (std::uint64_t e = 0; e < entries && f.error().empty(); ++e) {
      const bool range = f.Bit("publisher restrictions");
      const std::uint64_t first = f.Int(16, "publisher restrictions");
      const std::uint64_t last = range ? f.Int(16, "publisher restrictions") : first;
      if (f.error().empty() && (first == 0 || first > last))
        f.Fail("publisher restriction range out of bounds");
    }
  }
}

std::string DecodeCore(std::string_view segment, TcfConsent& c) {
  Fields f(segment);
  c.version = static_cast<int>(f.Int(6, "version"));
  if (f.error().empty() && c.version != 2) return "version " + std::to_string(c.version) + ", not 2";
  c.created_ds = static_cast<std::int64_t>(f.Int(36, "created"));
  c.last_updated_ds = static_cast<std::int64_t>(f.Int(36, "last updated"));
  c.cmp_id = static_cast<int>(f.Int(12, "CMP id"));
  c.cmp_version = static_cast<int>(f.Int(12, "CMP version"));
  c.consent_screen = static_cast<int>(f.Int(6, "consent screen"));
  c.consent_language = f.Letters(2, "consent language");
  c.vendor_list_version = static_cast<int>(f.Int(12, "vendor list version"));
  c.policy_version = static_cast<int>(f.Int(6, "policy version"));
  c.service_specific = f.Bit("service specific");
  f.Bit("non-standard texts");
  f.Int(12, "special features");
  c.purposes_consent = std::bitset<24>(f.Int(24, "purposes consent"));
  c.purposes_legitimate = std::bitset<24>(f.Int(24, "purposes legitimate interest"));
  c.purpose_one_treatment = f.Bit("purpose one treatment");
  c.publisher_cc = f.Letters(2, "publisher country");
  c.vendor_consents = Vendors(f, "vendor consents");
  c.vendor_legitimate = Vendors(f, "vendor legitimate interests");
  SkipRestrictions(f);
  return f.error();
}

}  // namespace

TcfDecoded DecodeTcf(std::string_view text) {
  TcfDecoded out;
  if (text.empty()) {
    out.error = "empty";
    return out;
  }
  if (text.size() > kMaxLength) {
    out.error = "too long";
    return out;
  }
  const std::string_view core = text.substr(0, text.find('.'));
  for (char ch : text) {
    if (ch != '.' && Sextet(ch) < 0) {
      out.error = "not base64url";
      return out;
    }
  }
  out.error = DecodeCore(core, out.consent);
  if (!out.ok()) return out;
  // The purpose fields were read most significant bit first, which is
  // purpose 1: flip them so that bit i is purpose i + 1.
  auto reverse = [](std::bitset<24> bits) {
    std::bitset<24> flipped;
    for (std::size_t i = 0; i < 24; ++i) flipped[i] = bits[23 - i];
    return flipped;
  };
  out.consent.purposes_consent = reverse(out.consent.purposes_consent);
  out.consent.purposes_legitimate = reverse(out.consent.purposes_legitimate);
  return out;
}

}  // namespace addelivery::privacy
