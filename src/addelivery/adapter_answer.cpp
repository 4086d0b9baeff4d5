#include "addelivery/adapter_answer.h"

#include "common/json_binding.h"
#include "common/json_value.h"
#include "common/number.h"
#include "common/text.h"

namespace addelivery {
namespace {

using common::json_detail::AppendQuoted;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

void Member(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  AppendQuoted(key, out);
  out += ':';
}

void TextMember(std::string& out, std::string_view key, std::string_view value) {
  Member(out, key);
  AppendQuoted(value, out);
}

}  // namespace

std::string AdapterJs(std::string_view text) {
  std::string out = common::ReplaceAll(text, "\"", "'");
  out = common::ReplaceAll(out, "span>'", "span>`");
  out = common::ReplaceAll(out, "'<span", "`<span");
  // "${" stays as it is: the answer reaches Prebid.js as JSON, never inside
  // a template literal, and Prebid.js fills "${AUCTION_PRICE}" itself.
  out = common::ReplaceAll(out, "callback(null, '<VAST", "callback(null, `<VAST");
  return common::ReplaceAll(out, "InLine></Ad></VAST>'", "InLine></Ad></VAST>`");
}

std::string CollapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (const char c : text) {
    if (c == '\n') continue;
    if (IsSpace(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out += c;
  }
  return out;
}

AdapterImp ReadAdapterImp(std::string_view imp) {
  AdapterImp result;
  common::JsonValue list;
  result.decode_error = common::DecodeJson(imp, list);
  if (!result.decode_error.empty()) return result;
  if (!list.IsArray()) {
    result.decode_error = "imp: not a list of impression objects";
    return result;
  }
  if (list.AsArray().empty()) return result;
  const common::JsonValue& first = list.AsArray().front();
  const common::JsonValue* bid_id = first.Find("bidId");
  if (!bid_id || !bid_id->IsString()) return result;
  const common::JsonValue* video = first.Find("video");
  if (!first.Find("banner") && video && !video->IsObject()) {
    result.video_error = "imp: the video entry is not an object";
    return result;
  }
  result.usable = true;
  result.bid_id = bid_id->AsString();
  return result;
}

std::string AdapterAnswer(const AdapterBid& bid) {
  std::string b = "{";
  TextMember(b, "id", bid.id);
  Member(b, "w");
  b += std::to_string(bid.w);
  Member(b, "h");
  b += std::to_string(bid.h);
  Member(b, "price");
  b += common::FormatFloat(bid.price);
  if (bid.nurl) TextMember(b, "nurl", *bid.nurl);
  TextMember(b, "adm", bid.adm);
  if (bid.adomain) {
    Member(b, "adomain");
    b += '[';
    AppendQuoted(*bid.adomain, b);
    b += ']';
  }
  TextMember(b, "adid", bid.adid);
  TextMember(b, "crid", bid.adid);
  TextMember(b, "impid", bid.impid);
  if (bid.rtb_video) TextMember(b, "nhnck", "");
  b += '}';

  std::string out = "{";
  TextMember(out, "id", bid.id);
  TextMember(out, "bidderCode", "tovira");
  TextMember(out, "bidder", "tovira");
  Member(out, "seatbid");
  out += "[{\"bid\":[" + b + "],\"seat\":\"1\"}]";
  TextMember(out, "cur", "USD");
  if (!bid.sync_urls.empty()) {
    Member(out, "ext");
    out += "{\"syncurls\":[";
    for (std::size_t i = 0; i < bid.sync_urls.size(); ++i) {
      if (i) out += ',';
      AppendQuoted(bid.sync_urls[i], out);
    }
    out += "]}";
  }
  out += '}';
  return out;
}

std::string AdapterBannerMarkup(std::string_view adapter_html, std::string_view adapter_adtype) {
  std::string html =
      adapter_adtype.empty() ? common::ReplaceAll(adapter_html, "\\\"", "\"") : std::string(adapter_html);
  return CollapseSpace(html);
}

}  // namespace addelivery
