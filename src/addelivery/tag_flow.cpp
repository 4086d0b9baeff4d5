#include "addelivery/tag_flow.h"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "addelivery/adunit/statistics.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/validation/validation.h"
#include "common/number.h"
#include "common/uuid.h"
#include "configuration/settings.h"
#include "metrics/metrics.h"

namespace addelivery {

namespace asio = boost::asio;

namespace {

bool PublisherActive(const structure::PublisherDetails& publisher) {
  return publisher.Status == "1" && publisher.Is_Deleted.empty();
}

}  // namespace

std::int64_t IntOrZero(std::string_view text) {
  const common::ParsedInt parsed = common::ParseInt(text);
  return parsed.error.empty() ? parsed.value : 0;
}

std::string RequestOrigin(const common::Query& query) {
  std::string origin = common::Origin(query.Get("loc")).value_or(std::string());
  const std::string& tracking = query.Get("trackingloc");
  if (query.Get("auto") == "yes" || !tracking.empty()) {
    if (auto tracking_origin = common::Origin(tracking)) origin = std::move(*tracking_origin);
  }
  return origin;
}

asio::awaitable<bool> ReadTagForDelivery(structure::ToviraOutput& ctx) {
  // Catalogue reads in dependency order: the tag, then its template, then
  // the publisher's settings with the template's banner size and the ad
  // unit.
  fetching::FetchBatch batch;
  batch.Tag(ctx.Tag_id, ctx.Tag_Generation);
  co_await batch.Run();
  batch.Template(ctx.Tag_Generation.Template_id, ctx.Temp_Generation);
  co_await batch.Run();

  const structure::TemplateKind kind = structure::TemplateKindOf(ctx.Temp_Generation.Template_type);
  const bool banner = kind == structure::TemplateKind::kBanner;
  const bool banner_settings = banner && !ctx.Temp_Generation.Settings.empty();
  if (banner_settings) DecodeSettingsInto(ctx.Temp_Generation.Settings, ctx.Banner_Template);

  structure::Payment_Settings share;
  structure::Publisher_Settings settings;
  fetching::BannerDimensions size;
  batch.PublisherShare(ctx.Temp_Generation.Publisher_id, share);
  batch.PublisherSettings(ctx.Temp_Generation.Publisher_id, settings);
  if (banner_settings) batch.BannerSize(ctx.Banner_Template.Size, size);
  if (banner) batch.Adunit(ctx.Tag_Generation.Banner_Adunit_id, ctx.Adunit_details);
  if (kind == structure::TemplateKind::kVideo)
    batch.Adunit(ctx.Tag_Generation.Video_Adunit_id, ctx.Adunit_details);
  co_await batch.Run();
  ctx.Account_currency = settings.Account_currency;
  ctx.Bidding_currency = settings.Bidding_currency;
  ctx.Privacy_policy = PrivacyPolicy(settings, configuration::Current());
  if (banner_settings) {
    ctx.Banner_Template.Height = size.Height;
    ctx.Banner_Template.Width = size.Width;
  }

  ctx.Catalogue_error = batch.Unavailable();
  const auto& tag = ctx.Tag_Generation;
  const auto& temp = ctx.Temp_Generation;
  co_return !share.Revenue_share.empty() && share.Revenue_share != "0" &&
      validation::TagValidation(tag.Tag_Type, tag.Template_id, tag.Status, tag.Is_Deleted) &&
      validation::TemplateValidation(temp.Settings, temp.Status, temp.Is_Deleted);
}

asio::awaitable<void> ReadAdunitPublisher(structure::ToviraOutput& ctx) {
  fetching::FetchBatch batch;
  batch.Publisher(ctx.Adunit_details.Publisher, ctx.PublisherDetails);
  co_await batch.Run();
  ReadPrivacy(ctx);
}

privacy::Policy PrivacyPolicy(const structure::Publisher_Settings& publisher,
                              const configuration::Settings& settings) {
  privacy::Policy policy;
  // A rule the platform does not know is read as the strict one.
  const std::string& rule = publisher.Privacy_rule.empty() ? settings.privacy_rule : publisher.Privacy_rule;
  policy.rule = privacy::ParseRule(rule).value_or(privacy::Rule::kStrict);
  policy.coppa = publisher.Coppa == "1";
  policy.vendor_id = static_cast<int>(settings.privacy_tcf_vendor_id);
  return policy;
}

void ReadPrivacy(structure::ToviraOutput& ctx) {
  privacy::Policy policy = ctx.Privacy_policy;
  policy.coppa = policy.coppa || ctx.Adunit_details.Coppa == "1";
  ctx.Privacy = privacy::Decide(privacy::ReadSignals(ctx.R->query, ctx.R->Header("Sec-GPC")), policy);
  metrics::Process().privacy.Record(ctx.Privacy.state);
}

bool BannerAdunitAdmits(const structure::ToviraOutput& ctx) {
  const auto& unit = ctx.Adunit_details;
  return validation::AdunitValidation(unit.Adunit_type, unit.Envtype, unit.Width, unit.Height, unit.Status,
                                      unit.Is_Deleted, ctx.Globalvariable.Environment) &&
         PublisherActive(ctx.PublisherDetails);
}

bool VideoAdunitAdmits(const structure::ToviraOutput& ctx) {
  const auto& unit = ctx.Adunit_details;
  return unit.Status == "1" && unit.Is_Deleted.empty() && unit.Envtype == ctx.Globalvariable.Environment &&
         PublisherActive(ctx.PublisherDetails);
}

bool Delivered(const structure::ToviraOutput& ctx) {
  return ctx.Internal_ad || (ctx.External_ad && !ctx.Html.empty());
}

metrics::DeliveryKind DeliveryKindOf(const structure::ToviraOutput& ctx) {
  if (!Delivered(ctx)) return metrics::DeliveryKind::kPassback;
  if (ctx.Internal_ad) return metrics::DeliveryKind::kDirect;
  // Every external answer but a Prebid page is an RTB win (a video win
  // leaves DeliveryAdType unset).
  return ctx.DeliveryAdType == "Prebid" ? metrics::DeliveryKind::kPrebidPage : metrics::DeliveryKind::kRtb;
}

void CountDelivery(const structure::ToviraOutput& ctx) {
  metrics::Process().deliveries.Record(DeliveryKindOf(ctx));
}

asio::awaitable<void> StartRequest(structure::ToviraOutputPtr ctx) {
  if (ctx->MultiadPrebidCal == "yes") {
    // The id lands in markup and in every row the answer's tracking writes:
    // a callback whose id is not a UUID gets a fresh one.
    const std::string& id = ctx->R->query.Get("requestId");
    ctx->Request_Id = common::ParseUuid(id).ok() ? id : common::NewRandomUuid().ToString();
    co_return;
  }
  ctx->Request_Id = common::NewRandomUuid().ToString();
  adunit::TrackAdReq_N(co_await asio::this_coro::executor, ctx);
}

}  // namespace addelivery
