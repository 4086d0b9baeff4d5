#include "addelivery/adapter_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_binding.h"
#include "common/json_value.h"

namespace addelivery {
namespace {

// The member names of a JSON object, in document order.
std::vector<std::string> Keys(const common::json_detail::Node& node) {
  std::vector<std::string> keys;
  for (const auto& child : node.children) keys.push_back(child.key);
  return keys;
}

common::json_detail::Node ParseOrFail(const std::string& text) {
  common::json_detail::Node node;
  EXPECT_EQ(common::json_detail::Parse(text, node), "") << text;
  return node;
}

const common::json_detail::Node& TheBid(const common::json_detail::Node& answer) {
  return answer.children.at(3).children.at(0).children.at(0).children.at(0);
}

TEST(AdapterJs, ReplacesInOrderOnEveryOccurrence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<a href="x">"y"</a>)", "<a href='x'>'y'</a>"},
      {"<span>'a'</span>'", "<span>`a'</span>`"},
      {"<b>x</span>'<span>", "<b>x</span>`<span>"},
      {"\"<span", "`<span"},  // the quote becomes a single quote first
      {"${AUCTION_PRICE} and ${X}", "${AUCTION_PRICE} and ${X}"},
      {"callback(null, \"<VAST version=1>", "callback(null, `<VAST version=1>"},
      {"</InLine></Ad></VAST>\"", "</InLine></Ad></VAST>`"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AdapterJs(in), out) << in;
}

TEST(CollapseSpace, DropsNewlinesAndCollapsesRuns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  <a>\n\n  <b> x\t\f\ry </b>\n</a>  ", "<a> <b> x y </b></a>"},
      {"a\nb", "ab"},  // a newline is removed, not turned into a space
      {"a \n b", "a b"},
      {" \t\n", ""},
      {"\xC2\xA0x", "\xC2\xA0x"},  // only ASCII white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CollapseSpace(in), out) << in;
}

TEST(ReadAdapterImp, AcceptsOnlyAListWhoseFirstObjectHasATextBidId) {
  struct Case {
    std::string imp;
    bool usable;
    std::string bid_id;
    bool decode_error;
    bool video_error;
  };
  const std::vector<Case> cases = {
      {R"([{"bidId":"b1","banner":{}}])", true, "b1", false, false},
      {R"([{"bidId":"b1"},{"bidId":7}])", true, "b1", false, false},
      {R"([{"bidId":"v1","video":{"w":640}}])", true, "v1", false, false},
      {R"([{"bidId":"v1","banner":{},"video":3}])", true, "v1", false, false},
      {R"([{"bidId":"v1","video":"big"}])", false, "", false, true},
      {R"([])", false, "", false, false},
      {R"([{"bidId":12}])", false, "", false, false},
      {R"([{"bidid":"lower"}])", false, "", false, false},
      {R"([7])", false, "", false, false},
      {R"({"bidId":"b1"})", false, "", true, false},
      {"not json", false, "", true, false},
      {"", false, "", true, false},
  };
  for (const Case& c : cases) {
    const AdapterImp imp = ReadAdapterImp(c.imp);
    EXPECT_EQ(imp.usable, c.usable) << c.imp;
    EXPECT_EQ(imp.bid_id, c.bid_id) << c.imp;
    EXPECT_EQ(!imp.decode_error.empty(), c.decode_error) << c.imp;
    EXPECT_EQ(!imp.video_error.empty(), c.video_error) << c.imp;
  }
}

TEST(AdapterAnswer, BannerBidMembersInOrder) {
  AdapterBid bid;
  bid.id = "req-1";
  bid.w = 300;
  bid.h = 250;
  bid.price = 2.5;
  bid.adm = "<div class='ad'>x</div>";
  bid.adid = "src-1";
  bid.impid = "imp-1";
  const std::string text = AdapterAnswer(bid);
  const auto answer = ParseOrFail(text);
  EXPECT_EQ(Keys(answer), (std::vector<std::string>{"id", "bidderCode", "bidder", "seatbid", "cur"}));
  const auto& seat = answer.children.at(3).children.at(0);
  EXPECT_EQ(Keys(seat), (std::vector<std::string>{"bid", "seat"}));
  EXPECT_EQ(seat.children.at(1).text, "1");
  const auto& b = TheBid(answer);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"id", "w", "h", "price", "adm", "adid", "crid", "impid"}));
  EXPECT_NE(text.find("\"price\":2.5,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"w\":300,\"h\":250,"), std::string::npos) << text;
  EXPECT_EQ(b.children.at(5).text, "src-1");
  EXPECT_EQ(b.children.at(6).text, "src-1");
  EXPECT_EQ(answer.children.at(4).text, "USD");
  EXPECT_EQ(answer.children.at(1).text, "tovira");
}

TEST(AdapterAnswer, RtbVideoBidCarriesNurlAdomainAndNhnck) {
  AdapterBid bid;
  bid.id = "r";
  bid.price = 0.00005;
  bid.nurl = "https://ssp.example/win?p=${AUCTION_PRICE}";
  bid.adm = "<VAST version=\"3.0\"></VAST>";
  bid.adomain = "tovira.example";
  bid.rtb_video = true;
  const std::string text = AdapterAnswer(bid);
  const auto answer = ParseOrFail(text);
  const auto& b = TheBid(answer);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"id", "w", "h", "price", "nurl", "adm", "adomain", "adid",
                                               "crid", "impid", "nhnck"}));
  EXPECT_NE(text.find("\"price\":5e-05,"), std::string::npos) << text;
  EXPECT_EQ(b.children.at(5).text, "<VAST version=\"3.0\"></VAST>");
  EXPECT_EQ(b.children.at(6).children.at(0).text, "tovira.example");
  EXPECT_EQ(b.children.at(10).text, "");
}

TEST(AdapterAnswer, SyncAddressesFollowTheCurrencyOnlyWhenThereAreAny) {
  AdapterBid bid;
  bid.id = "r";
  EXPECT_EQ(Keys(ParseOrFail(AdapterAnswer(bid))),
            (std::vector<std::string>{"id", "bidderCode", "bidder", "seatbid", "cur"}));
  bid.sync_urls = {"https://sync.example/m?a=1&b=\"2\"", "https://two.example/s"};
  const std::string text = AdapterAnswer(bid);
  const auto answer = ParseOrFail(text);
  EXPECT_EQ(Keys(answer), (std::vector<std::string>{"id", "bidderCode", "bidder", "seatbid", "cur", "ext"}));
  const auto& ext = answer.children.at(5);
  EXPECT_EQ(Keys(ext), (std::vector<std::string>{"syncurls"}));
  ASSERT_EQ(ext.children.at(0).children.size(), 2u) << text;
  EXPECT_EQ(ext.children.at(0).children.at(0).text, "https://sync.example/m?a=1&b=\"2\"");
  EXPECT_EQ(ext.children.at(0).children.at(1).text, "https://two.example/s");
}

TEST(AdapterAnswer, AnyRequestIdIsCarriedInValidJson) {
  for (const std::string id : {"a\"b", "line\nbreak\x01", "back\\slash", "</script>", "\xff\xfe"}) {
    AdapterBid bid;
    bid.id = id;
    const auto answer = ParseOrFail(AdapterAnswer(bid));
    const std::string expected = id == "\xff\xfe" ? "\xEF\xBF\xBD\xEF\xBF\xBD" : id;
    EXPECT_EQ(answer.children.at(0).text, expected);
    EXPECT_EQ(TheBid(answer).children.at(0).text, expected);
  }
}

TEST(AdapterBannerMarkup, UndoesTheDirectBannersJsonEscapeOnly) {
  // A direct banner (no win kind) arrives with its quotes escaped for a
  // JSON literal, a literal backslash-quote included.
  EXPECT_EQ(AdapterBannerMarkup(R"x(<a href=\"x\" onclick=\"f('\\"')\">  y</a>)x", ""),
            R"x(<a href="x" onclick="f('\"')"> y</a>)x");
  EXPECT_EQ(AdapterBannerMarkup("<div id='ad'>\n  <img src='a\\\"b'>\n</div>", "RTB_BANNER"),
            "<div id='ad'> <img src='a\\\"b'></div>");
}

}  // namespace
}  // namespace addelivery
