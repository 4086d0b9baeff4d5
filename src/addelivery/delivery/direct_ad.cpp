#include "addelivery/delivery/direct_ad.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "addelivery/ad/ad_render.h"
#include "addelivery/ad/banner_markup.h"
#include "addelivery/ad/video_render.h"
#include "addelivery/capping/capping.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"

namespace addelivery::delivery {
namespace {

using structure::AdSourceDetails;

// A catalogue price; unreadable text reads as 0 with its error printed.
double PriceOf(const std::string& text) {
  const auto parsed = common::ParseFloat(text);
  if (!parsed.error.empty()) common::Warn(parsed.error);
  return parsed.value;
}

// Prices are compared as text, so "1.0" and "1.00" count as different here although
// HighestCPMIndex ranks them as equal. ArrayChecker then asks for ranking and the earlier source
// wins the tie.
std::string CheckText(const AdSourceDetails& adsource) {
  const structure::AdsourceCheck check{adsource.Adformat, adsource.Env_Type, adsource.Bidprice};
  return common::EncodeJson(check).text;
}

// Writes the converted price back as text; false when the price cannot be
// put into the bidding currency (the conversion reported why), and such a
// source cannot be sold.
boost::asio::awaitable<bool> ConvertPrice(AdSourceDetails& adsource, const structure::ToviraOutput& ctx,
                                          const DirectServices& services) {
  const double price = PriceOf(adsource.Bidprice);
  const std::optional<double> converted =
      co_await services.convert(price, ctx.Bidding_currency, ctx.Account_currency);
  if (!converted) co_return false;
  adsource.Bidprice = common::FormatFloat(*converted);
  co_return true;
}

// At most one branch runs for a kind, so adsource is moved only once. Each function is tested
// first because calling an empty std::function throws.
boost::asio::awaitable<void> Render(RenderKind kind, structure::ToviraOutputPtr ctx, AdSourceDetails adsource,
                                    const DirectServices& services) {
  if (kind == RenderKind::kBanner && services.banner) co_await services.banner(std::move(adsource), ctx);
  if (kind == RenderKind::kVideo && services.video) co_await services.video(std::move(adsource), ctx);
}

// The multi-format comparison takes the direct winner with its price.
void RecordForComparison(structure::ToviraOutput& ctx, const AdSourceDetails& finalads) {
  // ConvertPrice must have run on finalads before this: DrtPrice is read back from the converted
  // text, and PickMultiWinner compares it with the prebid and RTB prices.
  ctx.DrtPrice = common::ParseFloat(finalads.Bidprice).value;
  ctx.MultiAdFinalDir = finalads;
}

// The adapter flow never applies caps; its deliveries are only counted.
capping::CapEnforcement EnforcementFor(const structure::ToviraOutput& ctx) {
  return ctx.Adunit_type == "Adapter" ? capping::CapEnforcement::kCountOnly
                                      : capping::CapEnforcement::kEnforce;
}

// Admits a paced delivery that markup will show. A source that renders
// nothing is not counted: nothing is delivered.
boost::asio::awaitable<bool> Admitted(const structure::ToviraOutput& ctx, const AdSourceDetails& adsource,
                                      RenderKind kind, const DirectServices& services) {
  // Renders is tested first so that a delivery nothing can show never reaches admit. True means
  // "go on", not "counted": it is also the answer when nothing renders or admit is unset.
  if (!Renders(kind, adsource, services) || !services.admit) co_return true;
  const capping::CapEnforcement enforcement = EnforcementFor(ctx);
  const capping::Admission admission = co_await services.admit(adsource, enforcement);
  co_return admission == capping::Admission::kAdmitted;
}

// One round of the choice: the position of a winner whose delivery was
// refused, or nullopt when the choice is made (delivered or not).
boost::asio::awaitable<std::optional<std::size_t>> ChooseOnce(structure::ToviraOutputPtr ctx,
                                                              std::vector<AdSourceDetails>& survivors,
                                                              const DirectServices& services) {
  const bool randomchecker = ArrayChecker(survivors);
  const std::size_t best = HighestCPMIndex(survivors);
  AdSourceDetails finalads = survivors[best];

  ctx->Adsource_id = finalads.Adsourceid;
  ctx->Provider_id = finalads.Provider;
  ctx->Publisher_id = finalads.Publisher;

  const std::string template_type = ctx->Temp_Generation.Template_type;
  if (randomchecker) {
    const RenderKind kind = WinnerRenderKind(template_type, finalads.Adformat);
    // Priced before its delivery is counted: an unpriced source is passed over.
    if (!co_await ConvertPrice(finalads, *ctx, services)) co_return best;
    if (!ctx->Multiads && !finalads.Capping.Pacing.empty()) {
      const bool admitted = co_await Admitted(*ctx, finalads, kind, services);
      if (!admitted) co_return best;
    }
    if (kind == RenderKind::kNothing) co_return std::nullopt;
    if (ctx->Multiads) {
      RecordForComparison(*ctx, finalads);
    } else {
      co_await Render(kind, ctx, std::move(finalads), services);
    }
    co_return std::nullopt;
  }
  if (ctx->Multiads) {
    if (!co_await ConvertPrice(finalads, *ctx, services)) co_return best;
    RecordForComparison(*ctx, finalads);
    co_return std::nullopt;
  }
  co_return co_await RandomAdDelivery(survivors, ctx, services);
}

}  // namespace

std::size_t UniformIndex(std::size_t n, common::RandomSource& random) {
  const std::uint64_t bound = n;
  // limit is a multiple of bound, so the values below it cover each remainder equally often. For
  // bound 10 the maximum 18446744073709551615 leaves 5, so limit ends in 610 and the six values
  // from there up are drawn again. A bound of 0 would divide by zero; DrawRandomAd calls this only
  // for groups that are not empty.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  for (;;) {
    std::array<std::uint8_t, 8> bytes{};
    random.Fill(bytes);
    std::uint64_t value = 0;
    for (const auto byte : bytes) value = (value << 8) | byte;
    if (value < limit) return static_cast<std::size_t>(value % bound);
  }
}

// Decides whether a delivery may be counted, not whether Render is called: in ChooseOnce a banner
// winner whose Adtype is rejected here skips admission but is still passed to services.banner.
bool Renders(RenderKind kind, const AdSourceDetails& adsource, const DirectServices& services) {
  if (kind == RenderKind::kBanner) return services.banner && ad::IsBannerAdtype(adsource.Adtype);
  if (kind == RenderKind::kVideo) return static_cast<bool>(services.video);
  return false;
}

bool ArrayChecker(const std::vector<AdSourceDetails>& adsources) {
  if (adsources.size() == 1) return true;
  if (adsources.empty()) return false;
  const std::string first = CheckText(adsources.front());
  for (const auto& adsource : adsources) {
    if (CheckText(adsource) != first) return true;
  }
  return false;
}

std::size_t HighestCPMIndex(const std::vector<AdSourceDetails>& adsources) {
  std::size_t best = 0;
  // Starting from the first price rather than from 0 keeps the ranking right when no price is
  // above 0. Prices 2, 3.5 and 3.5 give position 1, as the strict comparison below leaves the
  // second 3.5 out.
  double best_price = adsources.empty() ? 0 : PriceOf(adsources.front().Bidprice);
  for (std::size_t i = 1; i < adsources.size(); ++i) {
    const double price = PriceOf(adsources[i].Bidprice);
    if (price > best_price) {
      best = i;
      best_price = price;
    }
  }
  return best;
}

AdSourceDetails HighestCPMCal(const std::vector<AdSourceDetails>& adsources) {
  return adsources[HighestCPMIndex(adsources)];
}

RenderKind WinnerRenderKind(std::string_view template_type, std::string_view adformat) {
  switch (structure::TemplateKindOf(template_type)) {
    case structure::TemplateKind::kBanner:
      return adformat == "Banner" ? RenderKind::kBanner : RenderKind::kVideo;
    case structure::TemplateKind::kVideo:
      return RenderKind::kVideo;
    case structure::TemplateKind::kNone:
      break;
  }
  return RenderKind::kNothing;
}

RenderKind RandomRenderKind(std::string_view template_type) {
  switch (structure::TemplateKindOf(template_type)) {
    case structure::TemplateKind::kBanner:
      return RenderKind::kBanner;
    case structure::TemplateKind::kVideo:
      return RenderKind::kVideo;
    case structure::TemplateKind::kNone:
      break;
  }
  return RenderKind::kNothing;
}

std::optional<RandomPick> DrawRandomAd(const std::vector<AdSourceDetails>& adsources,
                                       common::RandomSource& random) {
  // The groups hold positions in adsources, so a draw within a group is mapped back through it.
  // Pacing "even", none, "asap", "asap" gives asap {2, 3}; a draw of 1 returns position 3, to be
  // counted. An "even" source is reached only when no "asap" source is left, for instance after
  // refusals.
  std::vector<std::size_t> asap;
  std::vector<std::size_t> even;
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < adsources.size(); ++i) {
    const auto& pacing = adsources[i].Capping.Pacing;
    (pacing == "asap" ? asap : pacing == "even" ? even : rest).push_back(i);
  }
  if (!asap.empty()) return RandomPick{asap[UniformIndex(asap.size(), random)], true};
  if (!even.empty()) return RandomPick{even[UniformIndex(even.size(), random)], true};
  if (!rest.empty()) return RandomPick{rest[UniformIndex(rest.size(), random)], false};
  return std::nullopt;
}

DirectServices DefaultDirectServices() {
  DirectServices services;
  services.banner = [](AdSourceDetails winner, structure::ToviraOutputPtr ctx) {
    return ad::AdRender(std::move(winner), std::move(ctx));
  };
  services.video = [](AdSourceDetails winner, structure::ToviraOutputPtr ctx) {
    return ad::VideoAdRander(std::move(winner), std::move(ctx));
  };
  services.admit = [](AdSourceDetails adsource, capping::CapEnforcement enforcement) {
    return capping::AdmitDelivery(std::move(adsource), enforcement);
  };
  services.convert = [](double price, std::string bid_cur, std::string acc_cur) {
    return multiCurrency::Convert_currency(price, std::move(bid_cur), std::move(acc_cur));
  };
  services.random = &common::SystemRandom();
  return services;
}

boost::asio::awaitable<void> DirectAD(structure::ToviraOutputPtr ctx,
                                      std::vector<AdSourceDetails> survivors) {
  DirectServices services = DefaultDirectServices();
  co_await DirectAD(std::move(ctx), std::move(survivors), std::move(services));
}

boost::asio::awaitable<void> DirectAD(structure::ToviraOutputPtr ctx, std::vector<AdSourceDetails> survivors,
                                      DirectServices services) {
  while (!survivors.empty()) {
    // survivors and services live in this coroutine's frame, so the references given to ChooseOnce
    // stay valid while it is suspended.
    const std::optional<std::size_t> refused = co_await ChooseOnce(ctx, survivors, services);
    if (!refused) co_return;
    // Each refusal removes one source, so there are at most as many rounds as sources. When one of
    // two alike sources is refused, the list of one makes ArrayChecker answer true, and the
    // remaining source is handled as a ranked winner, with its kind from WinnerRenderKind.
    survivors.erase(survivors.begin() + static_cast<std::ptrdiff_t>(*refused));
  }
}

boost::asio::awaitable<std::optional<std::size_t>> RandomAdDelivery(std::vector<AdSourceDetails> adsources,
                                                                    structure::ToviraOutputPtr ctx,
                                                                    DirectServices services) {
  // The draw goes by pacing, not price, so only the drawn source's price is
  // converted: one currency read instead of one per source.
  common::RandomSource& random = services.random != nullptr ? *services.random : common::SystemRandom();
  const auto pick = DrawRandomAd(adsources, random);
  if (!pick) co_return std::nullopt;
  AdSourceDetails drawn = adsources[pick->index];
  if (!co_await ConvertPrice(drawn, *ctx, services)) co_return pick->index;
  if (pick->record_delivery) {
    const RenderKind kind = RandomRenderKind(ctx->Temp_Generation.Template_type);
    const bool admitted = co_await Admitted(*ctx, drawn, kind, services);
    if (!admitted) co_return pick->index;
  }
  co_await RandomAdRender(std::move(ctx), std::move(drawn), std::move(services));
  co_return std::nullopt;
}

boost::asio::awaitable<void> RandomAdRender(structure::ToviraOutputPtr ctx, AdSourceDetails adsource,
                                            DirectServices services) {
  co_await Render(RandomRenderKind(ctx->Temp_Generation.Template_type), ctx, std::move(adsource), services);
}

}  // namespace addelivery::delivery
