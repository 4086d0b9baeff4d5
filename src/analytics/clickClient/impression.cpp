#include "analytics/clickClient/impression.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "analytics/clickClient/impression_split.h"
#include "analytics/fetching/impression_data.h"
#include "analytics/tracking/tracking.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"
#include "common/spawn.h"

namespace analytics::clickClient {
namespace {

namespace asio = boost::asio;

CurrencyTable ReadRates(const std::map<std::string, std::string>& entries) {
  CurrencyTable table;
  for (const auto& [code, json] : entries) {
    catalogue::Currency_data data;
    CurrencyRate rate;
    if (!common::DecodeJson(json, data).empty()) {
      rate.malformed = true;
    } else {
      rate.ttb = catalogue::RateValue(data.Ttb);
    }
    table.emplace(code, rate);
  }
  return table;
}

// The last complete answer per publisher, and the last currency table: what
// an impression is split with while Redis does not answer.
class KnownValues {
 public:
  void Remember(const std::string& publisher_id, const fetching::ImpressionData& data) {
    std::lock_guard lock(mutex_);
    publishers_[publisher_id] = {data.share, data.currencies};
    table_ = data.currency_table;
  }

  std::optional<fetching::ImpressionData> Recall(const std::string& publisher_id) const {
    std::lock_guard lock(mutex_);
    const auto found = publishers_.find(publisher_id);
    if (found == publishers_.end() || !table_) return std::nullopt;
    fetching::ImpressionData data;
    data.complete = true;
    data.share = found->second.share;
    data.currencies = found->second.currencies;
    data.currency_table = *table_;
    return data;
  }

 private:
  struct Publisher {
    catalogue::Payment_Settings share;
    catalogue::Publisher_Settings currencies;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Publisher> publishers_;
  std::optional<std::map<std::string, std::string>> table_;
};

KnownValues& Known() {
  static KnownValues known;
  return known;
}

struct Impression {
  EventKeys keys;
  double won_price = 0;
  std::string response_currency;
  std::string owned_by;
  std::chrono::system_clock::time_point time;
};

// Rows waiting for their values; past this bound a row is refused with a
// line rather than memory growing without limit through a long outage.
constexpr int kMaxHeld = 100000;
std::atomic<int> held_rows{0};

asio::awaitable<ImpressionOutcome> Store(const Impression& imp, const fetching::ImpressionData& data) {
  ImpressionInput input;
  input.won_price = imp.won_price;
  input.owned_by = imp.owned_by;
  input.revenue_share = common::ParseFloat(data.share.Revenue_share).value;
  input.account_currency = data.currencies.Account_currency;
  input.bidding_currency = data.currencies.Bidding_currency;
  input.response_currency = imp.response_currency;
  const CurrencyTable rates = ReadRates(data.currency_table);
  const auto amounts = SplitImpression(input, rates);
  if (!amounts) co_return ImpressionOutcome::kFailed;
  if (!AllFinite(*amounts)) {
    common::Out("won_price " + common::FormatFloat(imp.won_price) + " is out of range; not recorded");
    co_return ImpressionOutcome::kFailed;
  }
  tracking::Data_bkt_m row;
  FillIds(imp.keys, row);
  row.Date_time = imp.time;
  row.Imp_Count = 1;
  row.Won_price = amounts->won_price;
  row.Pub_rev = amounts->pub_rev;
  row.Pub_rev_usd = amounts->pub_rev_usd;
  row.Admin_rev = amounts->admin_rev;
  row.Gross_rev = amounts->gross_rev;
  co_await tracking::Imp_insert(std::move(row));
  co_return ImpressionOutcome::kStored;
}

// The values of `publisher_id`'s split: read now (and remembered), else the
// last ones read, else nothing.
asio::awaitable<std::optional<fetching::ImpressionData>> SplitValues(const std::string& publisher_id) {
  auto data = co_await fetching::FetchImpressionData(publisher_id);
  if (data.complete) {
    Known().Remember(publisher_id, data);
    co_return data;
  }
  co_return Known().Recall(publisher_id);
}

// Asks again, backing off to ten seconds, until the values can be read.
asio::awaitable<void> StoreWhenKnown(Impression imp) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto delay = std::chrono::milliseconds(200);
  while (true) {
    timer.expires_after(delay);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(10));
    const auto data = co_await SplitValues(imp.keys.publisher_id);
    if (!data) continue;
    (void)co_await Store(imp, *data);
    break;
  }
  held_rows.fetch_sub(1);
}

}  // namespace

asio::awaitable<ImpressionOutcome> Win_Imp(EventKeys keys, double won_price, std::string response_currency,
                                           std::string owned_by) {
  Impression imp{std::move(keys), won_price, std::move(response_currency), std::move(owned_by),
                 common::DefaultClock().Now()};
  const auto data = co_await SplitValues(imp.keys.publisher_id);
  if (!data) {
    if (held_rows.fetch_add(1) >= kMaxHeld) {
      held_rows.fetch_sub(1);
      common::Out("impression of request " + imp.keys.request_id +
                  " not recorded: its revenue split cannot be read and too many impressions wait already");
      co_return ImpressionOutcome::kFailed;
    }
    common::Warn("impression of request " + imp.keys.request_id +
                 " waits: the publisher's payment settings and the currency rates cannot be read");
    common::SpawnDetached(co_await asio::this_coro::executor, StoreWhenKnown(std::move(imp)),
                          "held impression");
    co_return ImpressionOutcome::kHeld;
  }
  co_return co_await Store(imp, *data);
}

}  // namespace analytics::clickClient
