#include "addelivery/delivery/multi_bidding.h"

#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <utility>

#include "addelivery/ad/ad_render.h"
#include "addelivery/ad/prebid_banner.h"
#include "addelivery/ad/prebid_video.h"
#include "addelivery/ad/rtb_markup.h"
#include "addelivery/ad/video_player.h"
#include "addelivery/delivery/programmatic.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "common/json_binding.h"
#include "common/number.h"
#include "configuration/settings.h"
#include "ssp/logger/ssp_logger.h"

namespace addelivery::delivery {
namespace asio = boost::asio;

namespace {

using structure::AdSourceDetails;

MultiWinner Draw(std::initializer_list<MultiWinner> choices, common::RandomSource& random) {
  return *(choices.begin() + static_cast<std::ptrdiff_t>(UniformIndex(choices.size(), random)));
}

template <class Record>
std::string JsonOf(const Record& record) {
  return common::EncodeJson(record).text;
}

asio::awaitable<void> DeliverRtb(structure::ToviraOutputPtr ctx, const MultiBiddingServices& services) {
  const adrtb::RTBResponse& final = ctx->MultiAdFinalRTB;
  const std::int64_t type = final.Ads.Adtype;
  if (services.log && (type == 1 || type == 2)) {
    services.log(std::string(type == 1 ? "Winning AdType: RTB Banner Ad" : "Winning AdType: RTB Video Ad") +
                 "\n Winning Response: " + JsonOf(final) + "\n");
  }
  if (final.Ads.Response.Cur != ctx->Bidding_currency) co_return;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (services.rtb_win) services.rtb_win(executor, final, *ctx);
  adrtb::RTBResponse copy = final;
  if (services.rtb_render) co_await services.rtb_render(ctx, std::move(copy));
}

RenderKind DirectKind(const AdSourceDetails& adsource) {
  if (adsource.Adformat == "Banner") return RenderKind::kBanner;
  if (adsource.Adformat == "Video") return RenderKind::kVideo;
  return RenderKind::kNothing;
}

// Renders the recorded direct winner; false when its cap refused the
// delivery (nothing rendered, nothing counted).
asio::awaitable<bool> DeliverDirect(structure::ToviraOutputPtr ctx, const MultiBiddingServices& services) {
  AdSourceDetails winner = ctx->MultiAdFinalDir;
  if (services.log) services.log("Winning AdType: Direct Ad\n Winning Response: " + JsonOf(winner) + "\n");
  const RenderKind kind = DirectKind(winner);
  const DirectServices& direct = services.direct;
  // A paced winner is admitted against its cap like any direct delivery;
  // one that no markup shows is not counted.
  if (!winner.Capping.Pacing.empty() && Renders(kind, winner, direct) && direct.admit) {
    const capping::Admission admission = co_await direct.admit(winner, capping::CapEnforcement::kEnforce);
    if (admission != capping::Admission::kAdmitted) co_return false;
  }
  if (kind == RenderKind::kBanner && direct.banner) co_await direct.banner(std::move(winner), ctx);
  if (kind == RenderKind::kVideo && direct.video) co_await direct.video(std::move(winner), ctx);
  co_return true;
}

}  // namespace

double PrebidPriceOf(std::string_view text) {
  const common::ParsedFloat parsed = common::ParseFloat(text);
  if (!parsed.error.empty() || !std::isfinite(parsed.value) || parsed.value < 0) return 0;
  return parsed.value;
}

std::optional<MultiWinner> PickMultiWinner(double prebid, double rtb, double direct,
                                           common::RandomSource& random) {
  if (prebid == 0 && rtb == 0 && direct == 0) return std::nullopt;
  if (prebid == rtb && rtb == direct)
    return Draw({MultiWinner::kPrebid, MultiWinner::kRtb, MultiWinner::kDirect}, random);
  const MultiWinner candidate = prebid > rtb ? MultiWinner::kPrebid : MultiWinner::kRtb;
  const double best = prebid > rtb ? prebid : rtb;
  if (direct > best) return MultiWinner::kDirect;
  if (direct == best) return Draw({candidate, MultiWinner::kDirect}, random);
  return candidate;
}

namespace {

// The video page's bidder list: the same bid entries the banner page
// carries.
asio::awaitable<common::JsonValue> VideoPageBidders(structure::ToviraOutputPtr ctx,
                                                    std::vector<AdSourceDetails> sources, std::string token) {
  const multiCurrency::CurrencyTable rates = co_await multiCurrency::ReadCurrency();
  const adrtb::PrebidTrackingSettings tracking =
      adrtb::PrebidTrackingSettings::From(configuration::Current());
  co_return ad::PrebidBidders(*ctx, sources, token, rates, tracking);
}

// The rates the page's Prebid.js converts bids with: the server's own.
asio::awaitable<common::JsonValue> VideoPageRates() {
  co_return ad::PrebidRates(co_await multiCurrency::ReadCurrency());
}

// The video page's tracker entries: the first ad source's and the ad unit's.
asio::awaitable<std::string> VideoPageTrackers(structure::ToviraOutputPtr ctx) {
  std::string adsource_id =
      ctx->Adsource_details.empty() ? std::string() : ctx->Adsource_details.front().Adsourceid;
  std::string adunit_id = ctx->Adunit_details.Adunit_id;
  const ad::AdTrackers trackers =
      co_await ad::FetchAdTrackers(std::move(adsource_id), std::move(adunit_id), redisclient::Access());
  co_return ad::VideoTrackerEntries(trackers.adsource.Data, trackers.adunit.Data);
}

}  // namespace

PrebidPages DefaultPrebidPages() {
  PrebidPages pages;
  pages.banner = [](structure::ToviraOutputPtr ctx, std::vector<AdSourceDetails> sources) {
    return ad::GetPrebidBannerAd(std::move(ctx), std::move(sources), ad::PrebidFormats::kBanner);
  };
  pages.banner_and_video = [](structure::ToviraOutputPtr ctx, std::vector<AdSourceDetails> sources) {
    return ad::GetPrebidBannerAd(std::move(ctx), std::move(sources), ad::PrebidFormats::kBannerAndVideo);
  };
  pages.video = [](structure::ToviraOutputPtr ctx, std::vector<AdSourceDetails> sources) {
    ad::PrebidVideoServices services;
    services.bidder_list = VideoPageBidders;
    services.trackers = VideoPageTrackers;
    services.rates = VideoPageRates;
    return ad::GetPrebidVideoAd(std::move(ctx), std::move(sources), std::move(services));
  };
  return pages;
}

asio::awaitable<void> PrebidAd(std::vector<AdSourceDetails> sources, structure::ToviraOutputPtr ctx) {
  const PrebidPages pages = DefaultPrebidPages();
  co_await PrebidAd(std::move(sources), std::move(ctx), pages);
}

asio::awaitable<void> PrebidAd(std::vector<AdSourceDetails> sources, structure::ToviraOutputPtr ctx,
                               const PrebidPages& pages) {
  ctx->Addelivery_Tag = "no";
  ctx->DeliveryAdType = "Prebid";
  const PrebidPages::Page* page = nullptr;
  if (ctx->Is_Multiadformat) {
    page = &pages.banner_and_video;
  } else if (!sources.empty()) {
    if (sources.front().Adformat == "Video") page = &pages.video;
    if (sources.front().Adformat == "Banner") page = &pages.banner;
  }
  if (page != nullptr && *page) co_await (*page)(std::move(ctx), std::move(sources));
}

MultiBiddingServices DefaultMultiBiddingServices() {
  MultiBiddingServices services;
  services.prebid = [](structure::ToviraOutputPtr ctx) {
    std::vector<AdSourceDetails> sources = ctx->PrebidAdsources;
    return PrebidAd(std::move(sources), std::move(ctx));
  };
  services.rtb_render = [](structure::ToviraOutputPtr ctx, adrtb::RTBResponse final) {
    return ad::HighProgrammaticAdCal(std::move(ctx), std::move(final));
  };
  services.rtb_win = [](const asio::any_io_executor& executor, const adrtb::RTBResponse& final,
                        const structure::ToviraOutput& ctx) { RtbWinStats_N(executor, final, ctx); };
  services.direct = DefaultDirectServices();
  services.log = [](std::string_view line) { ssp::logger::Log.Write(line); };
  services.random = &common::SystemRandom();
  return services;
}

asio::awaitable<void> MultiAdBiddingCal(structure::ToviraOutputPtr ctx) {
  co_await MultiAdBiddingCal(std::move(ctx), DefaultMultiBiddingServices());
}

asio::awaitable<void> MultiAdBiddingCal(structure::ToviraOutputPtr ctx, MultiBiddingServices services) {
  common::RandomSource& random = services.random != nullptr ? *services.random : common::SystemRandom();
  const double prebid = PrebidPriceOf(ctx->MultiadPrebidCPM);
  double direct = ctx->DrtPrice;
  for (;;) {
    const std::optional<MultiWinner> winner = PickMultiWinner(prebid, ctx->PrgrmPrice, direct, random);
    if (!winner) co_return;
    ctx->MultiadWinAdType = static_cast<std::int64_t>(*winner);
    if (*winner == MultiWinner::kPrebid) {
      ctx->Is_Prebidwon = "Yes";
      if (services.prebid) co_await services.prebid(ctx);
    } else if (*winner == MultiWinner::kRtb) {
      co_await DeliverRtb(ctx, services);
    } else {
      const bool delivered = co_await DeliverDirect(ctx, services);
      if (!delivered) {
        // The direct winner's cap is spent: it drops out of this comparison.
        direct = 0;
        continue;
      }
    }
    break;
  }
  ctx->AdDelivered = true;
}

}  // namespace addelivery::delivery
