#include "addelivery/delivery/programmatic.h"

#include <algorithm>
#include <array>
#include <boost/asio/this_coro.hpp>
#include <string_view>
#include <utility>

#include "addelivery/ad/ad_render.h"
#include "addelivery/ad/rtb_markup.h"
#include "addelivery/delivery/direct_ad.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"
#include "common/task_group.h"
#include "configuration/settings.h"
#include "net/outgoing_client.h"

namespace addelivery::delivery {
namespace asio = boost::asio;
using adrtb::RtbOutcome;
using adrtb::RTBResponse;

namespace {

double FirstPrice(const RTBResponse& response) {
  const adrtb::Bid* bid = adrtb::FirstBid(response);
  return bid ? bid->Price : 0;
}

void Note(std::vector<std::pair<std::string, RtbOutcome>>* outcomes, const RTBResponse& response,
          RtbOutcome outcome) {
  if (!outcomes) return;
  const std::string& id = response.Ads.Response.Tracking.Adsource_Id;
  for (auto& [source, noted] : *outcomes) {
    if (source == id) noted = outcome;
  }
}

// `text` as the inside of a JSON string.
std::string JsonInner(std::string_view text) {
  std::string quoted = common::EncodeJson(std::string(text)).text;
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

// One line per auction at debug level: why each source did or did not bid.
void PrintOutcomes(const structure::ToviraOutput& ctx) {
  if (!configuration::Current().log_debug) return;
  std::string line = "RTB request " + ctx.Request_Id + ":";
  for (const auto& [source, outcome] : ctx.RTBOutcomes) line += " " + source + "=" + outcome + ";";
  common::Out(line);
}

}  // namespace

void RtbWinStats_N(const asio::any_io_executor& executor, const RTBResponse& response,
                   const structure::ToviraOutput& ctx) {
  const adrtb::TrackingData& tracking = response.Ads.Response.Tracking;
  structure::AdSourceDetails source;
  source.Adsourceid = tracking.Adsource_Id;
  source.Request_id = tracking.Request_Id;
  source.Provider = tracking.Provider_Id;
  source.Provider_Src_id = tracking.ProviderSrc_Id;
  ad::WinStats_N(executor, std::move(source), ctx);
}

RTBResponse RTBResPriceCal(const std::vector<RTBResponse>& answers, const std::string& bidding_currency,
                           common::RandomSource& random,
                           std::vector<std::pair<std::string, RtbOutcome>>* outcomes) {
  std::vector<RTBResponse> kept;
  for (const RTBResponse& answer : answers) {
    if (answer.Ads.Response.Cur == bidding_currency) {
      kept.push_back(answer);
    } else {
      Note(outcomes, answer, RtbOutcome::kOtherCurrency);
    }
  }
  // An answer without a bid, or whose bid is priced 0 or below, is that
  // source's no-bid: it leaves the others to compete.
  std::erase_if(kept, [](const RTBResponse& answer) {
    const adrtb::Bid* bid = adrtb::FirstBid(answer);
    return bid == nullptr || !(bid->Price > 0);
  });
  if (kept.empty()) return RTBResponse{};
  std::stable_sort(kept.begin(), kept.end(),
                   [](const RTBResponse& a, const RTBResponse& b) { return FirstPrice(a) > FirstPrice(b); });

  std::size_t winner = 0;
  if (kept.size() > 1 && kept.front().Ads.At == 2) {
    const double top = FirstPrice(kept.front());
    std::vector<std::size_t> ties;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      if (FirstPrice(kept[i]) == top) ties.push_back(i);
    }
    if (!ties.empty()) winner = ties[UniformIndex(ties.size(), random)];
  }
  // A NaN price never passes: it is not at or above any floor.
  if (!(FirstPrice(kept[winner]) >= kept[winner].Ads.Floor_Price)) {
    Note(outcomes, kept[winner], RtbOutcome::kBelowFloor);
    return RTBResponse{};
  }
  return kept[winner];
}

double MinToWin(double price) {
  // The test and the subtraction use the same step, so the value never goes
  // below 0; rounded like every converted price, so that 0.15 gives 0.05.
  constexpr double kStep = 0.1;
  return price > kStep ? common::RoundFloat(6, price - kStep) : price;
}

std::string MacrosReplace(const RTBResponse& response) {
  const std::string json = common::EncodeJson(response).text;
  const adrtb::Ads& ads = response.Ads;
  std::vector<std::pair<std::string_view, std::string>> macros = {
      {"${AUCTION_ID}", std::to_string(ads.Bidderid)},
      {"${AUCTION_BID_ID}", JsonInner(ads.Response.Bidid)},
      {"${AUCTION_CURRENCY}", JsonInner(ads.Response.Cur)},
  };
  if (const adrtb::Bid* bid = adrtb::FirstBid(response)) {
    const std::string price = common::FormatFloat(bid->Price);
    macros.emplace_back("${AUCTION_IMP_ID}", JsonInner(bid->Impid));
    macros.emplace_back("${AUCTION_AD_ID}", JsonInner(bid->Adid));
    macros.emplace_back("${AUCTION_PRICE}", price);
    macros.emplace_back("${AUCTION_MBR}", price);
    macros.emplace_back("${AUCTION_MIN_TO_WIN}", common::FormatFloat(MinToWin(bid->Price)));
  }

  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    bool replaced = false;
    if (json[i] == '$') {
      for (const auto& [macro, value] : macros) {
        if (std::string_view(json).substr(i, macro.size()) == macro) {
          out += value;
          i += macro.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += json[i++];
  }
  return out;
}

ProgrammaticServices DefaultProgrammaticServices() {
  ProgrammaticServices services;
  services.call = [](structure::ToviraOutputPtr ctx, structure::AdSourceDetails source,
                     adrtb::ProgramaticRes& run) -> asio::awaitable<void> {
    net::HttpClient* client = net::OutgoingClient();
    if (!client) {
      common::Warn("RTB call for ad source " + source.Adsourceid + ": no outgoing HTTP client");
      co_return;
    }
    co_await adrtb::GetRTBAd(std::move(ctx), std::move(source), run, *client);
  };
  services.render = [](structure::ToviraOutputPtr ctx, RTBResponse final) {
    return ad::HighProgrammaticAdCal(std::move(ctx), std::move(final));
  };
  services.random = &common::SystemRandom();
  return services;
}

asio::awaitable<void> ProgrammaticAd(structure::ToviraOutputPtr ctx,
                                     std::vector<structure::AdSourceDetails> survivors) {
  co_await ProgrammaticAd(std::move(ctx), std::move(survivors), DefaultProgrammaticServices());
}

asio::awaitable<void> ProgrammaticAd(structure::ToviraOutputPtr ctx,
                                     std::vector<structure::AdSourceDetails> survivors,
                                     ProgrammaticServices services) {
  if (survivors.empty()) co_return;
  std::vector<structure::AdSourceDetails> asked;
  for (const auto& format : {"Banner", "Video"}) {
    for (const structure::AdSourceDetails& source : survivors) {
      if (source.Adformat == format) asked.push_back(source);
    }
  }

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  adrtb::ProgramaticRes run;
  common::TaskGroup group(executor);
  for (structure::AdSourceDetails& source : asked) group.Spawn(services.call(ctx, std::move(source), run));
  co_await group.Wait();

  RTBResponse final = RTBResPriceCal(run.RTBResArray, ctx->Bidding_currency, *services.random, &run.outcomes);
  const std::string replaced = MacrosReplace(final);
  if (std::string error = common::DecodeJson(replaced, final); !error.empty()) common::Warn(error);
  for (const auto& [source, outcome] : run.outcomes)
    ctx->RTBOutcomes.emplace_back(source, std::string(adrtb::RtbOutcomeName(outcome)));
  PrintOutcomes(*ctx);

  if (ctx->Multiads) {
    ctx->PrgrmPrice = FirstPrice(final);
    ctx->MultiAdFinalRTB = final;
    co_return;
  }
  // An auction without a winner has no win to count.
  if (adrtb::FirstBid(final)) RtbWinStats_N(executor, final, *ctx);
  if (services.render) co_await services.render(ctx, std::move(final));
}

}  // namespace addelivery::delivery
