#include "analytics/fetching/impression_data.h"

#include <vector>

#include "catalogue/keys.h"
#include "redisclient/redisclient.h"

namespace analytics::fetching {

boost::asio::awaitable<void> Initialize() { co_await redisclient::Access().Initialize(); }

boost::asio::awaitable<ImpressionData> FetchImpressionData(std::string publisher_id) {
  std::vector<net::RedisCommand> commands{
      {"HGETALL", catalogue::PaymentSettingsKey(publisher_id)},
      {"HGETALL", catalogue::PublisherSettingsKey(publisher_id)},
      {"HGETALL", std::string(catalogue::kMultiCurrencyHash)},
  };
  const auto results = co_await redisclient::Access().Pipeline(std::move(commands));
  // A missing hash is empty; a failed read makes the whole answer unknown.
  ImpressionData data;
  data.complete = results.size() == 3;
  std::vector<redisclient::TextMap> hashes(3);
  for (std::size_t i = 0; i < results.size() && i < hashes.size(); ++i) {
    if (!redisclient::ReadHash(results[i], hashes[i]).empty()) data.complete = false;
  }
  data.share = catalogue::DecodePaymentSettings(hashes.at(0));
  data.currencies = catalogue::DecodePublisherSettings(hashes.at(1));
  data.currency_table = std::move(hashes.at(2));
  co_return data;
}

}  // namespace analytics::fetching
