#include "common/url_signing.h"

#include <gtest/gtest.h>

namespace {

using common::Query;
using common::SignatureCheck;
using common::UrlSigner;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "first-key-0123456789";
constexpr std::string_view kOldKey = "older-key-0123456789";

// The route and the parsed query of `url`, as the server receives it.
SignatureCheck CheckUrl(const UrlSigner& signer, std::string_view url) {
  const auto question = url.find('?');
  const std::string_view target = url.substr(url.find('/', url.find("//") + 2));
  const std::string_view path = target.substr(0, target.find('?'));
  return signer.Check(path, Query::Parse(url.substr(question + 1)));
}

class UrlSigning : public ::testing::Test {
 protected:
  common::ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
  UrlSigner signer{{std::string(kKey)}, 3600s, clock};
  const std::string url = "https://ads.example/Impression?req_id=r1&adsource_id=s%201&won_price=1.5&res_cur=USD";
};

TEST_F(UrlSigning, SignedAddressPassesInAnyOrderAndEscaping) {
  const std::string signed_url = signer.Sign(url);
  EXPECT_EQ(CheckUrl(signer, signed_url), SignatureCheck::kValid);
  // The browser may reorder pairs or escape differently: the values count.
  const std::string tail = signed_url.substr(signed_url.find("&won_price"));
  EXPECT_EQ(CheckUrl(signer, "https://ads.example/Impression?" + tail.substr(1) +
                                 "&req_id=r1&adsource_id=s+1"),
            SignatureCheck::kValid);
  // Behind a path prefix (a proxy) the route is the same.
  EXPECT_EQ(signer.Check("/ads/Impression", Query::Parse(signed_url.substr(signed_url.find('?') + 1))),
            SignatureCheck::kValid);
}

TEST_F(UrlSigning, TamperedMissingOrExpiredAddressesFail) {
  const std::string signed_url = signer.Sign(url);
  const auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = signed_url;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    std::string url;
    SignatureCheck expected;
  } cases[] = {
      {replace("won_price=1.5", "won_price=1000"), SignatureCheck::kForged},
      {replace("req_id=r1", "req_id=r2"), SignatureCheck::kForged},
      {replace("/Impression", "/Click"), SignatureCheck::kForged},  // another route
      {signed_url + "&owned_by=1", SignatureCheck::kForged},         // an added key
      {"https://ads.example/Impression?won_price=1000&" + signed_url.substr(signed_url.find('?') + 1),
       SignatureCheck::kForged},  // a key put first does not hide behind the signed ones
      {replace("&sig=", "&sig=0"), SignatureCheck::kForged},
      {signed_url.substr(0, signed_url.find("&sig=")), SignatureCheck::kMissing},
      {url, SignatureCheck::kMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckUrl(signer, c.url), c.expected) << c.url;

  clock.Advance(3601s);
  EXPECT_EQ(CheckUrl(signer, signed_url), SignatureCheck::kExpired);
}

TEST_F(UrlSigning, OnlyTheNamedKeysMayBeAddedByThePage) {
  const std::string signed_url = signer.Sign("https://ads.example/Event_Track?req_id=r1", {"event"});
  EXPECT_EQ(CheckUrl(signer, signed_url + "&event=start"), SignatureCheck::kValid);
  EXPECT_EQ(CheckUrl(signer, signed_url + "&req_count=1"), SignatureCheck::kForged);
  // Naming another key in "ps" breaks the signature of "ps" itself.
  EXPECT_EQ(CheckUrl(signer, "https://ads.example/Event_Track?ps=event,req_id&" +
                                 signed_url.substr(signed_url.find('?') + 1)),
            SignatureCheck::kForged);
}

TEST_F(UrlSigning, RotationAcceptsOldKeysAndSignsWithTheFirst) {
  const UrlSigner old_signer{{std::string(kOldKey)}, 3600s, clock};
  const UrlSigner rotated{{std::string(kKey), std::string(kOldKey)}, 3600s, clock};
  const std::string from_old = old_signer.Sign(url);
  EXPECT_EQ(CheckUrl(rotated, from_old), SignatureCheck::kValid);
  EXPECT_EQ(CheckUrl(signer, rotated.Sign(url)), SignatureCheck::kValid);
  EXPECT_EQ(CheckUrl(old_signer, rotated.Sign(url)), SignatureCheck::kForged);
}

TEST(UrlSigningHmac, MatchesTheRfc4231Vector) {
  // RFC 4231 test case 2.
  EXPECT_EQ(common::HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(common::ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(common::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(common::ConstantTimeEqual("abc", "abcd"));
}

TEST(UrlSigningWithoutKeys, SignsNothingAndAcceptsNothing) {
  const UrlSigner none;
  EXPECT_EQ(none.Sign("https://a.example/Click?requestid=1"), "https://a.example/Click?requestid=1");
  EXPECT_NE(none.Check("/Click", Query::Parse("requestid=1&exp=99999999999&sig=00")), SignatureCheck::kValid);
}

}  // namespace
