#include "addelivery/adrtb/bid_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addelivery/adrtb/country_codes.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "common/console.h"
#include "common/json_binding.h"

namespace addelivery::adrtb {
namespace {

using common::json_detail::Node;

// One ad request and one RTB source, with every input the request reads set
// to a value of its own so that a swapped member shows.
struct Fixture {
  structure::ToviraOutput context;
  structure::AdSourceDetails source;
  AdunitExchange settings;
  structure::PublisherDetails publisher;
  CountryCodes countries = {{"DE", "DEU"}, {"KR", "KOR"}};
  multiCurrency::CurrencyTable rates{true, true, 1300};
  CurrencyConverter convert = [this](double price, std::string_view bid_cur, std::string_view acc_cur) {
    return multiCurrency::ConvertCurrency(rates, price, bid_cur, acc_cur);
  };

  Fixture() {
    auto request = std::make_shared<net::HttpRequest>();
    request->headers = {{"Cookie", "a=1; b_id=buyer-7; b_id=second"}};
    context.R = request;
    // A visitor whose signals restrict nothing (the GDPR does not apply).
    context.Privacy.gdpr_applies = false;
    context.Privacy.state = privacy::ConsentState::kNotApplicable;
    context.Bidding_currency = "USD";
    context.Account_currency = "USD";
    context.Banner_Template.Width = 1;
    context.Banner_Template.Height = 2;
    context.Temp_Generation.Settings = R"({"Width":300,"Height":250})";
    context.PublisherDetails.Publisher_Seller.Domain = "seller.example";
    context.PublisherDetails.Publisher_Seller.Seller_id = "S-9";
    structure::GlobalVariables& visitor = context.Globalvariable;
    visitor.Useragent = "UA/1.0";
    visitor.Ip_address = "192.0.2.7";
    visitor.DeviceName = "Apple";
    visitor.DeviceModel = "iPhone 12";
    visitor.DeviceType = "Phone";
    visitor.Os = "iOS";
    visitor.Osv = "16.1.0";
    visitor.Country_code = "DE";
    source.Request_id = "req-1";
    source.Bidprice = "1.5";
    publisher.Biding_CUR = "EUR";
    publisher.Publisher_Name = "Pub Name";
    publisher.Website = "pub.example";
    const std::string src_obj = R"({"cat":["IAB1","IAB2"],"dnt":"1","site":"site-3","test":"1","tmax":"250",
      "instl":"1","tagid":"tag-4","bundle":"com.app","adomain":"bad.example","endpoint":"https://dsp.example/bid",
      "publisherId":"pub-5","auction_type":"2","maxbitrate":"900","maxduration":"30","protocols":"",
      "framework":"VPAID 2.0","placement":"3","playbackmethod":"2",
      "mimes":{"image":["image/png"],"vpaid":["application/javascript"],"video":["video/mp4","video/webm"]},
      "pmp":{"enabled":true,"deals":[{"dealid":"d1","wseat":"w1"},{"dealid":"d2","wseat":""}]}})";
    EXPECT_EQ(common::DecodeJson(src_obj, settings), "");
  }

  BidRequestInputs Inputs() const {
    return {context, source, settings, context.Globalvariable, publisher, countries, convert};
  }
  Node Banner() const { return Parsed(common::EncodeJson(GenerateImageObj(Inputs()))); }
  Node Video() const { return Parsed(common::EncodeJson(GenerateVideoObj(Inputs()))); }

  static Node Parsed(const common::JsonText& json) {
    EXPECT_EQ(json.error, "");
    Node node;
    EXPECT_EQ(common::json_detail::Parse(json.text, node), "") << json.text;
    return node;
  }
};

std::vector<std::string> Keys(const Node& node) {
  std::vector<std::string> keys;
  for (const Node& child : node.children) keys.push_back(child.key);
  return keys;
}

// The member at a path of keys and list positions ("imp/0/banner/w").
const Node& At(const Node& root, std::string_view path) {
  const Node* node = &root;
  while (!path.empty()) {
    std::string_view step = path.substr(0, path.find('/'));
    path.remove_prefix(std::min(path.size(), step.size() + 1));
    const Node* next = nullptr;
    if (node->kind == Node::Kind::kArray) {
      next = &node->children.at(std::stoul(std::string(step)));
    } else {
      for (const Node& child : node->children) {
        if (child.key == step) next = &child;
      }
    }
    if (next == nullptr) throw std::out_of_range(std::string("no member ") + std::string(step));
    node = next;
  }
  return *node;
}

// A scalar as its JSON text ("null", "1.5", or the unescaped string).
std::string Text(const Node& root, std::string_view path) {
  const Node& node = At(root, path);
  if (node.kind == Node::Kind::kNull) return "null";
  if (node.kind == Node::Kind::kArray || node.kind == Node::Kind::kObject) {
    std::string list = "[";
    for (const Node& item : node.children) list += (list.size() > 1 ? "," : "") + item.text;
    return list + "]";
  }
  return node.text;
}

TEST(BidRequest, BannerRequestHasEveryMemberInOrder) {
  Fixture f;
  Node r = f.Banner();
  using V = std::vector<std::string>;
  EXPECT_EQ(Keys(r), (V{"id", "at", "dsp", "tmax", "cur", "imp", "device", "site", "test", "restriction",
                        "reg", "regs", "user", "source"}));
  EXPECT_EQ(Keys(At(r, "dsp/0")), (V{"id", "ver", "end_url", "at", "cur", "source", "buyer_id"}));
  EXPECT_EQ(Keys(At(r, "imp/0")), (V{"id", "banner", "pmp", "bidfloor", "tagid", "instl"}));
  EXPECT_EQ(Keys(At(r, "imp/0/banner")), (V{"w", "h", "mimes"}));
  EXPECT_EQ(Keys(At(r, "imp/0/pmp")), (V{"private_auction", "deals"}));
  EXPECT_EQ(Keys(At(r, "imp/0/pmp/deals/0")), (V{"dealid", "wseat"}));
  EXPECT_EQ(Keys(At(r, "device")), (V{"dnt", "ua", "ip", "make", "model", "devicetype", "os", "osv", "geo"}));
  EXPECT_EQ(Keys(At(r, "device/geo")), (V{"lat", "lon", "type", "country"}));
  EXPECT_EQ(Keys(At(r, "site")), (V{"id", "pub"}));
  EXPECT_EQ(Keys(At(r, "site/pub")), (V{"id", "name", "domain"}));
  EXPECT_EQ(Keys(At(r, "restriction")), (V{"badv", "bcat", "bapp"}));
  EXPECT_EQ(Keys(At(r, "reg")), (V{"coppa"}));
  EXPECT_EQ(Keys(At(r, "regs")), (V{"coppa", "ext"}));
  EXPECT_EQ(Keys(At(r, "regs/ext")), (V{"gdpr"}));
  EXPECT_EQ(Keys(At(r, "user")), (V{"buyeruid"}));
  EXPECT_EQ(Keys(At(r, "source/ext/schain/config")), (V{"ver", "complete", "nodes"}));
  EXPECT_EQ(Keys(At(r, "source/ext/schain/config/nodes/0")), (V{"asi", "sid", "hp"}));

  const std::pair<const char*, const char*> want[] = {
      {"id", "req-1"},
      {"at", "2"},
      {"dsp/0/id", "1"},
      {"dsp/0/ver", "2.5"},
      {"dsp/0/end_url", "https://dsp.example/bid"},
      {"dsp/0/at", "2"},
      {"dsp/0/cur", "[EUR]"},
      {"dsp/0/source", ""},
      {"dsp/0/buyer_id", ""},
      {"tmax", "250"},
      {"cur", "[USD]"},
      {"imp/0/id", "1"},
      {"imp/0/banner/w", "300"},
      {"imp/0/banner/h", "250"},
      {"imp/0/banner/mimes", "[image/png]"},
      {"imp/0/pmp/private_auction", "1"},
      {"imp/0/pmp/deals/0/dealid", "d1"},
      {"imp/0/pmp/deals/0/wseat", "[w1]"},
      {"imp/0/pmp/deals/1/dealid", "d2"},
      {"imp/0/pmp/deals/1/wseat", "[]"},
      {"imp/0/bidfloor", "1.5"},
      {"imp/0/tagid", "tag-4"},
      {"imp/0/instl", "1"},
      {"device/dnt", "0"},
      {"device/ua", "UA/1.0"},
      {"device/ip", "192.0.2.7"},
      {"device/make", "Apple"},
      {"device/model", "iPhone 12"},
      {"device/devicetype", "1"},
      {"device/os", "iOS"},
      {"device/osv", "16.1.0"},
      {"device/geo/lat", "0"},
      {"device/geo/lon", "0"},
      {"device/geo/type", "1"},
      {"device/geo/country", "DEU"},
      {"site/id", "site-3"},
      {"site/pub/id", "pub-5"},
      {"site/pub/name", "Pub Name"},
      {"site/pub/domain", "pub.example"},
      {"test", "1"},
      {"restriction/badv", "[bad.example]"},
      {"restriction/bcat", "[IAB1,IAB2]"},
      {"restriction/bapp", "[com.app]"},
      {"reg/coppa", "0"},
      {"user/buyeruid", "buyer-7"},
      {"source/ext/schain/config/ver", "1.0"},
      {"source/ext/schain/config/complete", "1"},
      {"source/ext/schain/config/nodes/0/asi", "seller.example"},
      {"source/ext/schain/config/nodes/0/sid", "S-9"},
      {"source/ext/schain/config/nodes/0/hp", "1"},
  };
  for (const auto& [path, value] : want) EXPECT_EQ(Text(r, path), value) << path;
  // The one-entry pieces stay one entry.
  EXPECT_EQ(At(r, "dsp").children.size(), 1u);
  EXPECT_EQ(At(r, "imp").children.size(), 1u);
  EXPECT_EQ(At(r, "source/ext/schain/config/nodes").children.size(), 1u);
  // Deals list an empty seat as a one-element list holding "".
  EXPECT_EQ(At(r, "imp/0/pmp/deals/1/wseat").children.size(), 1u);
  // The template settings were decoded over a copy, never the shared context.
  EXPECT_EQ(f.context.Banner_Template.Width, 1);
}

TEST(BidRequest, VideoRequestHasEveryMemberInOrder) {
  Fixture f;
  f.context.Temp_Generation.Settings = R"({"maxWidth":640,"minHeight":360})";
  Node r = f.Video();
  using V = std::vector<std::string>;
  EXPECT_EQ(Keys(r), (V{"id", "at", "dsp", "tmax", "cur", "imp", "device", "site", "test", "restriction",
                        "reg", "regs", "user", "source"}));
  EXPECT_EQ(Keys(At(r, "imp/0")), (V{"id", "bidfloor", "video", "pmp", "tagid", "instl"}));
  EXPECT_EQ(Keys(At(r, "imp/0/video")), (V{"w", "h", "mimes", "maxduration", "maxbitrate", "api", "placement",
                                           "protocols", "playbackmethod"}));
  const std::pair<const char*, const char*> want[] = {
      {"imp/0/bidfloor", "1.5"},
      {"imp/0/video/w", "640"},
      {"imp/0/video/h", "360"},
      {"imp/0/video/mimes", "[application/javascript,video/mp4,video/webm]"},
      {"imp/0/video/maxduration", "30"},
      {"imp/0/video/maxbitrate", "900"},
      {"imp/0/video/api", "[2]"},
      {"imp/0/video/placement", "3"},
      {"imp/0/video/protocols", "[1,2,3,7,4,5,6,8]"},
      {"imp/0/video/playbackmethod", "[2]"},
      {"imp/0/pmp/private_auction", "1"},
      {"imp/0/tagid", "tag-4"},
      {"imp/0/instl", "1"},
      {"user/buyeruid", "buyer-7"},
  };
  for (const auto& [path, value] : want) EXPECT_EQ(Text(r, path), value) << path;
}

TEST(BidRequest, VideoSettingsEdgeCases) {
  struct Case {
    const char* name;
    std::string protocols, framework, playback;
    std::vector<std::string> vpaid, video;
    const char* want_protocols;
    const char* want_api;
    const char* want_playback;
    const char* want_mimes;
  };
  const Case cases[] = {
      {"inline only", "0", "VPAID 1.0", "1", {}, {"video/mp4"}, "[1,2,3,7]", "[1]", "[1]", "[video/mp4]"},
      {"empty settings", "", "", "", {}, {}, "[1,2,3,7,4,5,6,8]", "null", "[0]", "null"},
      {"other texts", "00", "vpaid 2.0", "x", {"a"}, {"a"}, "[1,2,3,7,4,5,6,8]", "[0]", "[0]", "[a,a]"},
      {"last framework", "2", "MRAID-3", "3", {"v"}, {}, "[1,2,3,7,4,5,6,8]", "[6]", "[3]", "[v]"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.settings.Protocols = c.protocols;
    f.settings.Framework = c.framework;
    f.settings.PlaybackMethod = c.playback;
    f.settings.Mimes.VPaid = c.vpaid;
    f.settings.Mimes.Video = c.video;
    Node r = f.Video();
    EXPECT_EQ(Text(r, "imp/0/video/protocols"), c.want_protocols) << c.name;
    EXPECT_EQ(Text(r, "imp/0/video/api"), c.want_api) << c.name;
    EXPECT_EQ(Text(r, "imp/0/video/playbackmethod"), c.want_playback) << c.name;
    EXPECT_EQ(Text(r, "imp/0/video/mimes"), c.want_mimes) << c.name;
  }
}

TEST(BidRequest, EmptySettingsGiveNullListsAndNoOptionalKeys) {
  Fixture f;
  f.settings = AdunitExchange{};
  f.settings.PMP.Deals = {{"w", "d"}};  // listed, but the deals are not enabled
  f.context.R = nullptr;                // no incoming cookies at all
  f.context.Temp_Generation.Settings = "{not json";
  Node r = f.Banner();
  using V = std::vector<std::string>;
  EXPECT_EQ(Text(r, "restriction/badv"), "null");
  EXPECT_EQ(Text(r, "restriction/bcat"), "null");
  EXPECT_EQ(Text(r, "restriction/bapp"), "null");
  EXPECT_EQ(Keys(At(r, "imp/0/banner")), (V{"w", "h"}));  // no image mimes: no key
  EXPECT_EQ(Keys(At(r, "imp/0/pmp")), (V{"private_auction"}));
  EXPECT_EQ(Text(r, "imp/0/pmp/private_auction"), "0");
  EXPECT_EQ(Keys(At(r, "site")), (V{"pub"}));  // no site id: no key
  EXPECT_EQ(Text(r, "user/buyeruid"), "");
  EXPECT_EQ(Text(r, "at"), "0");
  EXPECT_EQ(Text(r, "tmax"), "0");
  // Malformed template settings leave the template as the context had it.
  EXPECT_EQ(Text(r, "imp/0/banner/w"), "1");
  EXPECT_EQ(Text(r, "imp/0/banner/h"), "2");
  // Enabled without deals: private, still no deals key.
  f.settings.PMP = {{}, true};
  r = f.Banner();
  EXPECT_EQ(Keys(At(r, "imp/0/pmp")), (V{"private_auction"}));
  EXPECT_EQ(Text(r, "imp/0/pmp/private_auction"), "1");
  // Video with malformed settings: zero size.
  Node v = f.Video();
  EXPECT_EQ(Text(v, "imp/0/video/w"), "0");
  EXPECT_EQ(Text(v, "imp/0/video/h"), "0");
}

TEST(BidRequest, DeviceTypeAndCountry) {
  struct Case {
    const char* device_type;
    const char* country_code;
    const char* want_type;
    const char* want_country;
  };
  const Case cases[] = {
      {"Phone", "KR", "1", "KOR"},    {"Computer", "DE", "2", "DEU"},
      {"TV", "FR", "3", ""},          {"Tv", "", "3", ""},
      {"Tablet", "X", "5", "X"},      {"Console", "de", "7", ""},
      {"Wearable", "DE", "2", "DEU"}, {"", "DE", "2", "DEU"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.context.Globalvariable.DeviceType = c.device_type;
    f.context.Globalvariable.Country_code = c.country_code;
    Node r = f.Banner();
    EXPECT_EQ(Text(r, "device/devicetype"), c.want_type) << c.device_type;
    EXPECT_EQ(Text(r, "device/geo/country"), c.want_country) << c.country_code;
  }
}

TEST(BidRequest, FloorIsConvertedThenCutToFourPlaces) {
  struct Case {
    const char* bidprice;
    const char* account;
    const char* bidding;
    const char* want;
  };
  const Case cases[] = {
      {"2.71828", "USD", "USD", "2.7183"},
      {"0.00005", "USD", "USD", "0.0001"},
      {"0.00004", "USD", "USD", "0"},
      {"abc", "USD", "USD", "0"},
      {"", "USD", "USD", "0"},
      {"2", "USD", "KRW", "2600"},
      {"1300", "KRW", "USD", "1"},
      {"1", "USD", "EUR", "0"},
      {"-1.5", "USD", "USD", "-1.5"},
      {"1e308", "USD", "KRW", "0"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.source.Bidprice = c.bidprice;
    f.context.Account_currency = c.account;
    f.context.Bidding_currency = c.bidding;
    EXPECT_EQ(Text(f.Banner(), "imp/0/bidfloor"), c.want) << c.bidprice;
    EXPECT_EQ(Text(f.Video(), "imp/0/bidfloor"), c.want) << c.bidprice;
    EXPECT_EQ(Text(f.Banner(), "cur"), std::string("[") + c.bidding + "]");
  }
}

TEST(BidRequest, HostileValuesStayValidJsonAndArriveIntact) {
  const std::string hostile[] = {
      "a\"b\\c",
      "</script><script>alert(1)</script>",
      std::string("ctl\x01\x1f\n\r\t", 8) + "end",
      "\xe2\x80\xa8line",
      "&amp;<b>",
  };
  for (const std::string& value : hostile) {
    Fixture f;
    auto request = std::make_shared<net::HttpRequest>();
    request->headers = {{"Cookie", "b_id=" + value}};
    f.context.R = request;
    f.context.Globalvariable.Useragent = value;
    f.settings.Endpoint_URL = value;
    f.settings.Tag_id = value;
    f.publisher.Publisher_Name = value;
    f.context.PublisherDetails.Publisher_Seller.Domain = value;
    common::JsonText json = common::EncodeJson(GenerateImageObj(f.Inputs()));
    EXPECT_EQ(json.text.find("</script"), std::string::npos);
    EXPECT_EQ(json.text.find('\n'), std::string::npos);
    Node r = Fixture::Parsed(json);
    for (const char* path : {"device/ua", "dsp/0/end_url", "imp/0/tagid", "site/pub/name",
                             "source/ext/schain/config/nodes/0/asi"}) {
      EXPECT_EQ(Text(r, path), value) << path;
    }
    // The cookie value is whatever the header held up to its separator.
    EXPECT_EQ(Text(r, "user/buyeruid"), f.context.R->Cookie("b_id").value_or("")) << value;
  }
}

// What the visitor's signals allow reaches every buyer in the OpenRTB 2.5
// fields, and a restricted visitor's request carries no identifier.
TEST(BidRequest, PrivacySignalsAreForwardedAndHonoured) {
  struct Case {
    const char* name;
    privacy::ConsentState state;
    bool gdpr_applies;
    bool coppa;
    const char* ip;
    const char* buyeruid;
  };
  const Case cases[] = {
      {"consented", privacy::ConsentState::kConsented, true, false, "192.0.2.7", "buyer-7"},
      {"no consent", privacy::ConsentState::kNoConsent, true, false, "192.0.2.0", ""},
      {"malformed consent", privacy::ConsentState::kMalformed, true, false, "192.0.2.0", ""},
      {"opted out", privacy::ConsentState::kOptOut, false, false, "192.0.2.0", ""},
      {"children", privacy::ConsentState::kCoppa, false, true, "192.0.2.0", ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.context.Privacy.state = c.state;
    f.context.Privacy.gdpr_applies = c.gdpr_applies;
    f.context.Privacy.coppa = c.coppa;
    privacy::Signals& signals = f.context.Privacy.signals;
    signals.gdpr_consent = "CQtE_2QQ.YAAA";
    signals.us_privacy = "1YYN";
    signals.gpp = "DBABMA~CQtE_2QQ";
    signals.gpp_sid = {2, 6};
    for (const Node& r : {f.Banner(), f.Video()}) {
      EXPECT_EQ(Text(r, "regs/coppa"), c.coppa ? "1" : "0") << c.name;
      EXPECT_EQ(Text(r, "reg/coppa"), c.coppa ? "1" : "0") << c.name;
      EXPECT_EQ(Text(r, "regs/ext/gdpr"), c.gdpr_applies ? "1" : "0") << c.name;
      EXPECT_EQ(Text(r, "regs/ext/us_privacy"), "1YYN") << c.name;
      EXPECT_EQ(Text(r, "regs/ext/gpp"), "DBABMA~CQtE_2QQ") << c.name;
      EXPECT_EQ(Text(r, "regs/ext/gpp_sid"), "[2,6]") << c.name;
      EXPECT_EQ(Text(r, "user/ext/consent"), "CQtE_2QQ.YAAA") << c.name;
      EXPECT_EQ(Text(r, "user/buyeruid"), c.buyeruid) << c.name;
      EXPECT_EQ(Text(r, "device/ip"), c.ip) << c.name;
    }
  }
  // An IPv6 visitor without consent is sent its /48.
  Fixture f;
  f.context.Privacy.state = privacy::ConsentState::kNoConsent;
  f.context.Globalvariable.Ip_address = "2001:db8:85a3:8d3:1319:8a2e:370:7348";
  EXPECT_EQ(Text(f.Banner(), "device/ip"), "2001:db8:85a3::");
}

TEST(CountryCodeTable, FollowsTheFileAndToleratesItsAbsence) {
  auto dir = std::filesystem::temp_directory_path() /
             ("countrycode-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  auto path = dir / "countrycode.json";
  CountryCodeTable table(path);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(table.Get()->empty());  // missing file, named in the warning
  const std::string printed = (common::FlushConsole(), testing::internal::GetCapturedStdout());
  EXPECT_NE(printed.find("failed reading data from file: " + path.string() + ": No such file"),
            std::string::npos)
      << printed;

  std::ofstream(path) << R"({"DE":"DEU","FR":"FRA"})";
  EXPECT_EQ(table.Get()->at("FR"), "FRA");

  std::ofstream(path) << R"({"DE":"DEU","FR":"FXX","IT":"ITA"})";  // size changes
  EXPECT_EQ(table.Get()->at("FR"), "FXX");

  std::ofstream(path) << R"({"DE":1,"FR":"FRA"})";  // a wrong-typed entry does not spoil the rest
  EXPECT_EQ(table.Get()->at("FR"), "FRA");

  std::ofstream(path) << "[not an object";
  EXPECT_TRUE(table.Get()->empty());
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(table.Get()->empty());
}

}  // namespace
}  // namespace addelivery::adrtb
