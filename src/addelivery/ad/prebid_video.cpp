/*
 * Prepares a video slot's browser auction as one configuration and writes it into the context as a
 * page fragment or as JSON. GetPrebidVideoAd first stores the publisher's currencies, fixes the
 * element token and awaits the services it was given. PrebidVideoPageConfig then combines their
 * results with the decoded template, and WritePrebidVideo picks the form of the answer. The
 * context carries state between these steps: the currencies and the token must be in place before
 * the bidder list and the configuration are built.
 */
#include "addelivery/ad/prebid_video.h"

#include <utility>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/ad/video_player.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/inline_content.h"
#include "common/console.h"
#include "common/html.h"
#include "common/random.h"
#include "common/text.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::ad {

namespace asio = boost::asio;

namespace {

// An unknown template type gives an empty context rather than a guess at one of the two.
std::string ContextOf(std::string_view template_type) {
  if (template_type == "2") return "instream";
  if (template_type == "1" || template_type == "3") return "outstream";
  return {};
}

// The refresh's answer.
struct VideoVastJson {
  structure::Outstream_Template Template_Settings;
  // Holds JSON as text, so the bidder list is encoded twice: once by itself and once more as a
  // string of this record.
  std::string Bidder_Details;
  std::string Request_Id;
  std::string ThirdPartyTrackers;
};
TV_JSON_RECORD(VideoVastJson, TV_FIELD(Template_Settings, "template_settings"),
               TV_FIELD(Bidder_Details, "bidder_details"), TV_FIELD(Request_Id, "Request_Id"),
               TV_FIELD(ThirdPartyTrackers, "third_part_trackers"));

}  // namespace

// A budget of 2 gives a refresh for type "3" but the plain end for type "2"; a budget of 0 gives
// the plain end for both.
EndOfAdForm ChooseEndOfAdForm(std::int64_t vast_retry, std::string_view template_type) {
  return vast_retry >= 1 && template_type != "2" ? EndOfAdForm::kRefresh : EndOfAdForm::kPlain;
}

PrebidVideoSettings PrebidVideoSettings::From(const configuration::Settings& settings) {
  // The values are matched to the fields by position and are meant for strings alike, so a changed
  // field order would compile and silently mix them up.
  return PrebidVideoSettings{settings.library_path, settings.player_path, settings.file_commonpath,
                             settings.video_source, settings.script_gpt};
}

std::string VideoPagePassback(const structure::TempPassback& passback, std::string_view adunit_type,
                              std::string_view dfp_delivery) {
  std::string text = passback.URL;
  // These units skip the handling by kind: a "link" passback stays its bare address, and a GPT
  // slot is used without asking whether it has delivered.
  if (adunit_type == "VideoVast") {
    if (passback.DFP.DFP) text = GptPassbackBlock(passback.DFP);
    return common::ReplaceAll(std::move(text), "\n", "");
  }
  if (passback.DFP.DFP && dfp_delivery == "true") text = GptPassbackBlock(passback.DFP);
  const std::string& kind = passback.LinkOrTag;
  // The text is inserted as markup, never inside a script string: escaping
  // its quotes or end tags for one would only break the publisher's tag.
  if (kind == "js" || kind == "tag" || kind == "iframe") return common::ReplaceAll(std::move(text), "\n", "");
  if (kind == "link") {
    // Both values stand inside quoted attributes, where a raw quote would end the attribute early,
    // hence the escaping.
    return "<a href='" + common::HtmlEscape(passback.DestinationUrl) + "' target='_blank'><img src='" +
           common::HtmlEscape(text) + "' alt='' title='' border='0' /></a>";
  }
  // Other kinds, "img" among them, pass through unchanged with their line breaks.
  return text;
}

PrebidVideoConfig PrebidVideoPageConfig(structure::ToviraOutput& ctx, common::JsonValue bidders,
                                        std::string trackers, common::JsonValue rates,
                                        const PrebidVideoSettings& settings) {
  PrebidVideoConfig config;
  config.suffix = ElementToken(ctx, common::SystemRandom());
  // This is a reference into the result, so the size defaults and the encoded passback set below
  // also reach the page's template.
  structure::Outstream_Template& tpl = config.tpl;
  if (std::string error = common::DecodeJson(ctx.Temp_Generation.Settings, tpl); !error.empty())
    common::Warn(error);
  // MaxWidth serves as the player's width and MinWidth as its height. Each default applies on its
  // own: 640 and 0 become 640 by 298.
  if (tpl.MaxWidth == 0) tpl.MaxWidth = 300;
  if (tpl.MinWidth == 0) tpl.MinWidth = 298;
  ctx.Video_Temp.Width = tpl.MaxWidth;
  ctx.Video_Temp.Height = tpl.MinWidth;
  const std::string& template_type = ctx.Temp_Generation.Template_type;
  const auto& passback = tpl.TempPassback;

  config.bids = std::move(bidders);
  // Has to come before the template's URL is overwritten near the end: passback refers to that
  // same record, and reading it later would encode the text twice.
  config.unencoded_passback = VideoPagePassback(passback, ctx.Adunit_type, ctx.DFP_Delivery);
  config.passback = common::PathEscape(config.unencoded_passback);
  config.currency = ctx.Bidding_currency;
  config.rates = std::move(rates);
  config.sellerDomain = ctx.PublisherDetails.Publisher_Seller.Domain;
  config.sellerId = ctx.PublisherDetails.Publisher_Seller.Seller_id;
  config.base = settings.common_path;
  config.prebidUrl = settings.library_path + "/" + std::string(kRuntimePrebidFile);
  config.loc = ctx.CORSDomain;
  config.requestId = ctx.Request_Id;
  config.tag = ctx.Tag_id;
  config.player = settings.player_path;
  config.context = ContextOf(template_type);
  config.width = tpl.MaxWidth;
  config.height = tpl.MinWidth;
  config.videoSource = structure::ContentVideoSource(
      ctx.Tag_Generation.Tag_Type, ctx.Temp_Generation.Inline_Content, settings.video_source);
  config.trackers = std::move(trackers);
  config.replay = tpl.PlayerInterface.ReplayButton && ctx.Tag_Generation.Tag_Type == "2";
  // An instream template never uses the passback, whatever its kind; the others do once a kind is
  // set.
  config.usePassback = !passback.LinkOrTag.empty() && template_type != "2";
  config.endOfAd =
      ChooseEndOfAdForm(tpl.VastRetry, template_type) == EndOfAdForm::kRefresh ? "refresh" : "plain";
  config.retries = tpl.VastRetry;
  config.dfpPassback = passback.DFP.DFP;
  // Stays unset without a GPT slot, and the record then omits the key.
  if (passback.DFP.DFP) config.gpt = GptSlot{passback.DFP.Slot_id, passback.DFP.Div_id};
  config.unescapePassback = ctx.Adunit_type != "PrebidPriority";
  // The player shows the same passback, read the same way.
  tpl.TempPassback.URL = config.passback;
  // Must equal the box id that PrebidVideoPage writes.
  ctx.Viewable_Tagid = "Prebid_" + config.suffix;
  return config;
}

std::string PrebidVideoPage(const PrebidVideoConfig& config, const structure::ToviraOutput& ctx,
                            std::string_view common_path) {
  std::string out;
  // A fragment loaded into a page that runs the slot already finds its box.
  if (ctx.Is_Libload != "no" && ctx.Adunit_type != "PrebidPriority") {
    const std::string box = "Prebid_" + config.suffix;
    out += "<div id='" + box + "' class='.rm_videowrapper_" + box + "'></div>";
    out += "<div id='Prebidtrack_" + config.suffix + "'></div><div id='gpt-passback'></div>";
  }
  return out + RuntimeScriptTag(common_path) + RuntimeCall("prebidVideo", RuntimeConfigJson(config));
}

std::string VideoVastAnswer(const PrebidVideoConfig& config) {
  VideoVastJson answer;
  answer.Template_Settings = config.tpl;
  // The configuration's template holds the percent-encoded passback for the page, so the plain
  // text is put back, on the answer's own copy.
  answer.Template_Settings.TempPassback.URL = config.unencoded_passback;
  common::JsonText bids = common::EncodeJson(common::JsonValue::Array{config.bids});
  if (!bids.error.empty()) common::Warn(bids.error);
  // Falls back to an empty list, so the reader can still parse this field when encoding gave
  // nothing.
  answer.Bidder_Details = bids.text.empty() ? std::string("[]") : std::move(bids.text);
  answer.Request_Id = config.requestId;
  answer.ThirdPartyTrackers = config.trackers;
  common::JsonText json = common::EncodeJson(answer);
  if (!json.error.empty()) common::Warn(json.error);
  return json.text;
}

void WritePrebidVideo(structure::ToviraOutput& ctx, const PrebidVideoConfig& config,
                      std::string_view common_path) {
  const std::string& tag_type = ctx.Tag_Generation.Tag_Type;
  const bool video_tag = tag_type == "2" || tag_type == "3";
  if (ctx.Is_Prebidwon == "Yes") {
    ctx.External_ad = true;
    ctx.Html = "Prebidwon";
  } else if (ctx.Adunit_type == "PrebidPriority" || ctx.Adunit_type == "async") {
    ctx.External_ad = true;
    // For tag types other than "2" and "3" Html keeps its earlier value.
    if (video_tag) ctx.Html = PrebidVideoPage(config, ctx, common_path);
  }
  // The default for each path; the JSON answer below is the one case that changes it.
  ctx.Videovastresponsetype = "html";
  if (ctx.Adunit_type != "VideoVast") return;
  if (ctx.Videovastadtype.empty()) {
    ctx.Html = VideoVastAnswer(config);
    ctx.Videovastresponsetype = "json";
    ctx.External_ad = true;
  } else if (video_tag && ctx.Is_Prebidwon != "Yes") {
    // A direct ad's VAST retry that reached this level: the page runs the
    // level's auction in the ad's slot. Without this the level counted as
    // delivered nowhere and the slot fell to the passback.
    ctx.Html = PrebidVideoPage(config, ctx, common_path);
    ctx.External_ad = true;
  }
}

asio::awaitable<void> GetPrebidVideoAd(structure::ToviraOutputPtr ctx,
                                       std::vector<structure::AdSourceDetails> sources,
                                       PrebidVideoServices services) {
  // Without a source there is no publisher to read, and the context is left untouched.
  if (ctx->Adsource_details.empty()) co_return;
  structure::Publisher_Settings publisher;
  fetching::FetchBatch batch;
  batch.PublisherSettings(ctx->Adsource_details.front().Publisher, publisher);
  co_await batch.Run();
  // Set before the configuration is built, which copies the bidding currency.
  ctx->Account_currency = publisher.Account_currency;
  ctx->Bidding_currency = publisher.Bidding_currency;

  const PrebidVideoSettings settings = PrebidVideoSettings::From(configuration::Current());
  // The element token first: the bid entries' tracking carries it.
  ElementToken(*ctx, common::SystemRandom());
  // Each await is a statement of its own: GCC mishandles a co_await inside
  // a conditional expression.
  std::string trackers;
  // A service that was not supplied is skipped, since calling an empty std::function throws; its
  // result then stays at the default.
  if (services.trackers) trackers = co_await services.trackers(ctx);
  common::JsonValue rates;
  if (services.rates) rates = co_await services.rates();
  common::JsonValue bidders;
  if (services.bidder_list) {
    // Copied into a local so that the service receives a token of its own. The sources are moved
    // in the same call and are not usable afterwards.
    std::string token = ctx->Autorefreshrand;
    bidders = co_await services.bidder_list(ctx, std::move(sources), std::move(token));
  }
  // Asks for the element token again and gets the one the bid entries carry, because
  // Autorefreshrand is already filled.
  const PrebidVideoConfig config =
      PrebidVideoPageConfig(*ctx, std::move(bidders), std::move(trackers), std::move(rates), settings);
  WritePrebidVideo(*ctx, config, settings.common_path);
}

}  // namespace addelivery::ad
