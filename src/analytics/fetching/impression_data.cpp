#include "analytics/fetching/fetching.h"

#include <vector>

#include "addelivery/structure/catalogue_keys.h"
#include "common/json_binding.h"
#include "redisclient/redisclient.h"

namespace analytics::fetching {
namespace {

namespace structure = addelivery::structure;

// Reads hashes in one round trip; a missing hash or a failed read is empty.
boost::asio::awaitable<std::vector<redisclient::TextMap>> ReadHashes(std::vector<std::string> keys) {
  std::vector<net::RedisCommand> commands;
  commands.reserve(keys.size());
  for (auto& key : keys) commands.push_back(net::RedisCommand{"HGETALL", std::move(key)});
  const auto results = co_await redisclient::Access().Pipeline(std::move(commands));
  std::vector<redisclient::TextMap> hashes(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) (void)redisclient::ReadHash(results[i], hashes[i]);
  co_return hashes;
}

}  // namespace

boost::asio::awaitable<void> Initialize() { co_await redisclient::Access().Initialize(); }

boost::asio::awaitable<structure::Payment_Settings> Publisher_share(std::string publisher_id) {
  std::vector<std::string> keys{structure::PaymentSettingsKey(publisher_id)};
  const auto hashes = co_await ReadHashes(std::move(keys));
  structure::Payment_Settings out;
  common::DecodeHash(hashes.at(0), out);
  co_return out;
}

boost::asio::awaitable<structure::Publisher_Settings> Pub_acc_cur(std::string publisher_id) {
  std::vector<std::string> keys{structure::PublisherSettingsKey(publisher_id)};
  const auto hashes = co_await ReadHashes(std::move(keys));
  structure::Publisher_Settings out;
  common::DecodeHash(hashes.at(0), out);
  co_return out;
}

boost::asio::awaitable<ImpressionData> FetchImpressionData(std::string publisher_id) {
  std::vector<std::string> keys{structure::PaymentSettingsKey(publisher_id),
                                structure::PublisherSettingsKey(publisher_id),
                                std::string(structure::kMultiCurrencyHash)};
  auto hashes = co_await ReadHashes(std::move(keys));
  ImpressionData data;
  common::DecodeHash(hashes.at(0), data.share);
  common::DecodeHash(hashes.at(1), data.currencies);
  data.currency_table = std::move(hashes.at(2));
  co_return data;
}

}  // namespace analytics::fetching
