#include "analytics/clickClient/impression.h"

#include <algorithm>

#include "analytics/clickClient/impression_split.h"
#include "analytics/fetching/impression_data.h"
#include "analytics/tracking/tracking.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"

namespace analytics::clickClient {
namespace {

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

}  // namespace

boost::asio::awaitable<std::string> Win_Imp(EventKeys keys, double won_price, std::string response_currency,
                                            std::string owned_by) {
  const auto data = co_await fetching::FetchImpressionData(keys.publisher_id);
  ImpressionInput input;
  input.won_price = won_price;
  input.owned_by = std::move(owned_by);
  input.revenue_share = common::ParseFloat(data.share.Revenue_share).value;
  input.account_currency = data.currencies.Account_currency;
  input.bidding_currency = data.currencies.Bidding_currency;
  input.response_currency = std::move(response_currency);
  const CurrencyTable rates = ReadRates(data.currency_table);
  auto amounts = SplitImpression(input, rates);
  if (!amounts) co_return "malformed currency entry";
  if (!AllFinite(*amounts)) {
    // Recorded like a price that is not a number, rather than as infinite
    // revenue that every later sum would carry.
    common::Out("won_price " + common::FormatFloat(won_price) + " is out of range; recorded as 0");
    input.won_price = 0;
    amounts = SplitImpression(input, rates);
  }

  tracking::Data_bkt_m row;
  FillIds(keys, row);
  row.Imp_Count = 1;
  row.Won_price = amounts->won_price;
  row.Pub_rev = amounts->pub_rev;
  row.Pub_rev_usd = amounts->pub_rev_usd;
  row.Admin_rev = amounts->admin_rev;
  row.Gross_rev = amounts->gross_rev;
  co_await tracking::Imp_insert(std::move(row));
  co_return std::string();
}

}  // namespace analytics::clickClient
