#include "addelivery/adrtb/rtb_call.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addelivery/adrtb/bid_request.h"
#include "addelivery/adrtb/country_codes.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "addelivery/structure/event_keys_of.h"
#include "catalogue/event_sink.h"
#include "common/console.h"
#include "common/html.h"
#include "common/number.h"
#include "common/spawn.h"
#include "configuration/settings.h"
#include "metrics/metrics.h"
#include "net/http_client.h"
#include "redisclient/redisclient.h"

namespace addelivery::adrtb {
namespace asio = boost::asio;

namespace {

// Built on first use and then shared by the whole process; the language makes this initialisation
// happen once even when threads race for it.
CountryCodeTable& Countries() {
  static CountryCodeTable table("countrycode.json");
  return table;
}

RtbOutcome FailureOutcome(net::HttpCallError error) {
  return error == net::HttpCallError::kTimeout ? RtbOutcome::kTimeout : RtbOutcome::kTransport;
}

// The call's own outcome: an answer that is not a bid response counts as an
// error of the SSP; the auction's later verdicts (floor, currency) are not
// the call's.
metrics::SspOutcome CallOutcome(RtbOutcome outcome) {
  switch (outcome) {
    case RtbOutcome::kBid:
      return metrics::SspOutcome::kBid;
    case RtbOutcome::kNoBid:
      return metrics::SspOutcome::kNoBid;
    case RtbOutcome::kTimeout:
      return metrics::SspOutcome::kTimeout;
    default:
      return metrics::SspOutcome::kError;
  }
}

using EventRecord = std::function<asio::awaitable<void>(catalogue::EventKeys, std::int8_t)>;

void Count(const asio::any_io_executor& executor, const EventRecord& record, const structure::ToviraOutput& ctx,
           const structure::AdSourceDetails& source, const char* failure) {
  if (record) common::SpawnDetached(executor, record(structure::EventKeysOf(ctx, source), 1), failure);
}

// The request row of an RTB source is stored when its request is sent, so
// that a source never asked has none.
void RequestStats_N(const asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                    const structure::AdSourceDetails& source) {
  Count(executor, catalogue::Events().track_request, *ctx, source, "request statistic failed");
}

void ResponseStats_N(const asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                     const structure::AdSourceDetails& source) {
  Count(executor, catalogue::Events().track_response, *ctx, source, "response statistic failed");
}

// The request body of `source`; empty with the error printed when it cannot
// be written.
std::string EncodeRequest(const BidRequestInputs& in, std::int64_t& adtype) {
  common::JsonText json;
  if (in.source.Adformat == "Video") {
    // Set before encoding, so the caller has the type even when the text comes back empty. An
    // Adformat other than exactly "Video" takes the banner branch.
    adtype = 2;
    json = common::EncodeJson(GenerateVideoObj(in));
  } else {
    adtype = 1;
    json = common::EncodeJson(GenerateImageObj(in));
  }
  if (!json.error.empty()) common::Warn(json.error);
  return json.text;
}

}  // namespace

std::string_view RtbOutcomeName(RtbOutcome outcome) {
  switch (outcome) {
    case RtbOutcome::kBid:
      return "bid";
    case RtbOutcome::kNoBid:
      return "no-bid";
    case RtbOutcome::kTimeout:
      return "time-out";
    case RtbOutcome::kTransport:
      return "transport error";
    case RtbOutcome::kUndecodable:
      return "undecodable answer";
    case RtbOutcome::kBelowFloor:
      return "below floor";
    case RtbOutcome::kOtherCurrency:
      return "other currency";
    case RtbOutcome::kNotCalled:
      return "not called";
  }
  return "unknown";
}

// With a default of 500, a maximum of 600 and a margin of 50, a tmax of "800" is cut to 600 and
// gives arrival + 550 ms, while "abc" or "0" falls back to 500 and gives arrival + 450 ms.
std::chrono::steady_clock::time_point CallDeadline(std::chrono::steady_clock::time_point arrival,
                                                   std::string_view tmax, long default_ms, long max_ms,
                                                   long margin_ms) {
  const common::ParsedInt parsed = common::ParseInt(tmax);
  const bool given = parsed.error.empty() && parsed.value > 0;
  const long budget =
      given ? static_cast<long>(std::min<std::int64_t>(parsed.value, max_ms)) : std::min(default_ms, max_ms);
  return arrival + std::chrono::milliseconds(budget - margin_ms);
}

CallPlan PlanCall(std::chrono::steady_clock::time_point arrival, std::chrono::steady_clock::time_point now,
                  std::string_view tmax, const CallLimits& limits) {
  CallPlan plan;
  plan.deadline = CallDeadline(arrival, tmax, limits.default_ms, limits.max_ms, limits.margin_ms);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(plan.deadline - now).count();
  plan.tmax_ms = left - limits.network_ms;
  plan.call = plan.tmax_ms >= limits.min_tmax_ms;
  return plan;
}

bool KeepPricedBids(RTBResponse& response) {
  auto& seats = response.Ads.Response.Seatbid;
  for (Seatbid& seat : seats) {
    // NaN is not above 0 either.
    std::erase_if(seat.Bid, [](const Bid& bid) { return !(bid.Price > 0); });
  }
  std::erase_if(seats, [](const Seatbid& seat) { return seat.Bid.empty(); });
  return !seats.empty();
}

std::string SyncPixel(std::string_view address) {
  // The address comes from the catalogue or the SSP's answer: escaped so it
  // stays inside its attribute.
  return "<img width=0 height=0 src='" + common::HtmlEscape(address) + "'>";
}

asio::awaitable<void> GetRTBAd(structure::ToviraOutputPtr ctx, structure::AdSourceDetails source,
                               ProgramaticRes& run, net::HttpClient& client) {
  const configuration::Settings& settings = configuration::Current();
  AdunitExchange exchange;
  if (std::string error = common::DecodeJson(source.Src_Obj, exchange); !error.empty()) common::Warn(error);

  structure::PublisherDetails publisher = co_await fetching::FetchPublisherDetails(source.Publisher);
  redisclient::TextMap rate_fields;
  co_await redisclient::Access().HGetKey(std::string(structure::kMultiCurrencyHash), rate_fields);
  const multiCurrency::CurrencyTable rates = multiCurrency::ReadCurrencyTable(rate_fields);
  const CurrencyConverter convert = [&rates](double price, std::string_view bid_cur,
                                             std::string_view acc_cur) {
    return multiCurrency::ConvertCurrency(rates, price, bid_cur, acc_cur);
  };
  const std::shared_ptr<const CountryCodes> countries = Countries().Get();
  BidRequestInputs inputs{*ctx, source, exchange, ctx->Globalvariable, publisher, *countries, convert};

  RTBResponse response;
  RtbOutcome outcome = RtbOutcome::kNoBid;
  // The floor the SSP is told is the floor the auction applies; a price
  // that cannot be put into the bidding currency cannot be floored, so the
  // source is not asked.
  const std::optional<double> floor = SourceFloor(inputs);
  const CallLimits limits{settings.ssp_timeout_ms, settings.ssp_max_timeout_ms, settings.ssp_deadline_margin_ms,
                          settings.ssp_network_margin_ms, settings.ssp_min_tmax_ms};
  const CallPlan plan = PlanCall(ctx->Arrival, std::chrono::steady_clock::now(), exchange.Tmax, limits);
  if (!floor) {
    outcome = RtbOutcome::kNotCalled;
  } else if (!plan.call) {
    // An answer could not arrive in time: the source is not asked and no
    // request of it is recorded.
    outcome = RtbOutcome::kNotCalled;
    metrics::Process().ssp.Skipped(source.Adsourceid);
  } else {
    inputs.tmax_ms = plan.tmax_ms;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    RequestStats_N(executor, ctx, source);

    net::HttpCall call;
    call.method = "POST";
    call.url = settings.ssp_mainpath;
    call.headers.emplace_back("Content-Type", "application/json");
    std::int64_t adtype = 0;
    call.body = EncodeRequest(inputs, adtype);
    const auto sent = std::chrono::steady_clock::now();
    net::HttpCallResult answer = co_await client.Send(std::move(call), plan.deadline);
    const std::chrono::nanoseconds call_time = metrics::Since(sent);

    if (!answer.Ok()) {
      common::Warn("RTB call for ad source " + source.Adsourceid + ": " + answer.error_text);
      outcome = FailureOutcome(answer.error);
    } else if (answer.status == 200 && answer.reason == "OK") {
      const std::string error = common::DecodeJson(answer.body, response);
      if (!error.empty()) common::Warn("RTB answer of ad source " + source.Adsourceid + ": " + error);
      // An empty answer, a seat without bids and a price of 0 or below are
      // all this source's no-bid; the bids left keep their order.
      const bool priced = KeepPricedBids(response);
      if (priced) ResponseStats_N(executor, ctx, source);
      TrackingData& tracking = response.Ads.Response.Tracking;
      tracking = TrackingData{source.Adsourceid, source.Request_id, source.Provider, source.Provider_Src_id,
                              source.Owned_by};
      response.Ads.Adtype = adtype;
      response.Ads.Floor_Price = *floor;
      response.Ads.CookieSync_URL = exchange.CookieSync_URL;
      if (priced) {
        outcome = RtbOutcome::kBid;
      } else if (!error.empty()) {
        outcome = RtbOutcome::kUndecodable;
      }
    }
    metrics::Process().ssp.Record(source.Adsourceid, CallOutcome(outcome), call_time);
  }

  std::lock_guard guard(run.lock);
  if (outcome == RtbOutcome::kBid) run.RTBResArray.push_back(response);
  run.outcomes.emplace_back(source.Adsourceid, outcome);
  // Syncing is identifying: none without the visitor's leave.
  if (!ctx->Privacy.AllowsIdentifiers()) co_return;
  const bool has_b_id = ctx->R && ctx->R->Cookie("b_id").has_value();
  std::vector<std::string> syncs;
  if (!has_b_id && !exchange.CookieSync_URL.empty()) syncs.push_back(exchange.CookieSync_URL);
  syncs.insert(syncs.end(), response.Ads.Response.Ext.Syncurls.begin(), response.Ads.Response.Ext.Syncurls.end());
  if (ctx->Adunit_type == "Adapter") {
    // Prebid.js places a bidder's syncs itself, after the auction and only as
    // the publisher's settings and the visitor's consent allow, whether or
    // not the bid wins: the answer carries them instead of the markup.
    ctx->AdapterSyncUrls.insert(ctx->AdapterSyncUrls.end(), syncs.begin(), syncs.end());
  } else {
    for (const std::string& address : syncs) ctx->Html += SyncPixel(address);
  }
}

}  // namespace addelivery::adrtb
