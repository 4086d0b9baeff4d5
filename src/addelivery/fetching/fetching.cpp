#include "addelivery/fetching/fetching.h"

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "redisclient/redisclient.h"

namespace addelivery::fetching {
namespace asio = boost::asio;
namespace structure = addelivery::structure;

namespace {

// A command's arguments as one text, each preceded by its length.
std::string CommandKey(const net::RedisCommand& command) {
  std::string key;
  for (const std::string& arg : command) {
    key += std::to_string(arg.size());
    key += ':';
    key += arg;
  }
  return key;
}

}  // namespace

void FetchBatch::HashRead(std::string key, std::function<void(const TextMap&, FetchBatch& next)> finish) {
  Read read;
  read.commands.push_back({"HGETALL", std::move(key)});
  read.finish = [finish = std::move(finish)](std::span<const net::RedisResult> results, FetchBatch& next) {
    TextMap hash;
    (void)redisclient::ReadHash(results[0], hash);  // a failed read is a missing hash
    finish(hash, next);
  };
  reads_.push_back(std::move(read));
}

void FetchBatch::Tag(std::string_view tag_id, structure::TagGeneration& out) {
  HashRead(structure::TagKey(tag_id), [&out](const TextMap& hash, FetchBatch&) {
    out = DecodeHashRecord<structure::TagGeneration>(hash);
  });
}

void FetchBatch::Template(std::string_view template_id, structure::TempGeneration& out) {
  HashRead(structure::TemplateKey(template_id), [&out](const TextMap& hash, FetchBatch&) {
    out = DecodeHashRecord<structure::TempGeneration>(hash);
  });
}

void FetchBatch::Adunit(std::string_view adunit_id, structure::AdUnitDetails& out) {
  HashRead(structure::AdunitKey(adunit_id), [&out](const TextMap& hash, FetchBatch& next) {
    out = DecodeAdunit(hash);
    if (!AdunitNeedsBannerSize(out)) return;
    // Issued in the next round trip: the size is named by the hash.
    next.reads_.push_back({{{"HGET", std::string(structure::kBannerSizeHash), out.Banner_Size}},
                           [&out](std::span<const net::RedisResult> results, FetchBatch&) {
                             BannerDimensions size;
                             if (results[0].ok()) size = DecodeBannerDimensions(results[0].reply.str);
                             out.Height = size.Height;
                             out.Width = size.Width;
                           }});
  });
}

void FetchBatch::Adsource(std::string_view adsource_id, structure::AdSourceDetails& out) {
  Read read;
  read.commands.push_back({"HGETALL", structure::AdsourceKey(adsource_id)});
  read.commands.push_back({"GET", structure::TargetDataKey(adsource_id)});
  // The banner size table is small and shared: read whole in the same round
  // (once per round for all sources), it saves a second round trip.
  read.commands.push_back({"HGETALL", std::string(structure::kBannerSizeHash)});
  read.finish = [&out](std::span<const net::RedisResult> results, FetchBatch&) {
    TextMap hash;
    (void)redisclient::ReadHash(results[0], hash);
    out = DecodeAdsource(hash);
    structure::TargetingData target;
    (void)redisclient::ReadJson(results[1], target);  // no targeting document: no targeting
    out.TargetData = std::move(target);
    if (!AdsourceNeedsBannerSize(hash)) return;
    TextMap sizes;
    (void)redisclient::ReadHash(results[2], sizes);
    auto found = sizes.find(out.Banner_Size);
    const BannerDimensions size =
        found == sizes.end() ? BannerDimensions{} : DecodeBannerDimensions(found->second);
    out.Height = size.Height;
    out.Width = size.Width;
  };
  reads_.push_back(std::move(read));
}

void FetchBatch::DirectLevels(std::string_view adunit_id, AdunitConnections& out) {
  HashRead(structure::AdunitAdsourceKey(adunit_id), [&out](const TextMap& hash, FetchBatch&) {
    out = DecodeLevels<structure::ConnAdunitDetails>(hash);
  });
}

void FetchBatch::MarketplaceLevels(std::string_view adunit_id, MarketplaceConnections& out) {
  HashRead(structure::AdunitMarketplaceKey(adunit_id), [&out](const TextMap& hash, FetchBatch&) {
    out = DecodeLevels<structure::MarketPlaceConnAdunitDetails>(hash);
  });
}

void FetchBatch::ConnectedAdsInMarketplace(std::string_view marketplace_id,
                                           common::List<structure::ConnAdSourceDetails>& out) {
  HashRead(structure::MarketplaceAdsourceKey(marketplace_id),
           [&out](const TextMap& hash, FetchBatch&) { out = DecodeConnectedAds(hash); });
}

void FetchBatch::Marketplace(std::string_view marketplace_id, structure::MarketPlace& out) {
  HashRead(structure::MarketplaceKey(marketplace_id), [&out](const TextMap& hash, FetchBatch&) {
    out = DecodeHashRecord<structure::MarketPlace>(hash);
  });
}

void FetchBatch::Provider(std::string_view provider_id, structure::ProviderDetails& out) {
  HashRead(structure::ProviderKey(provider_id), [&out](const TextMap& hash, FetchBatch&) {
    out = DecodeHashRecord<structure::ProviderDetails>(hash);
  });
}

void FetchBatch::Publisher(std::string_view publisher_id, structure::PublisherDetails& out) {
  Read read;
  read.commands.push_back({"HGETALL", structure::PublisherKey(publisher_id)});
  read.commands.push_back({"HGETALL", structure::PublisherSellerKey(publisher_id)});
  read.finish = [&out](std::span<const net::RedisResult> results, FetchBatch&) {
    TextMap publisher, seller;
    (void)redisclient::ReadHash(results[0], publisher);
    (void)redisclient::ReadHash(results[1], seller);
    out = DecodeHashRecord<structure::PublisherDetails>(publisher);
    out.Publisher_Seller = DecodeHashRecord<structure::Publisher_Seller>(seller);
  };
  reads_.push_back(std::move(read));
}

void FetchBatch::PublisherShare(std::string_view publisher_id, structure::Payment_Settings& out) {
  HashRead(structure::PaymentSettingsKey(publisher_id),
           [&out](const TextMap& hash, FetchBatch&) { out = catalogue::DecodePaymentSettings(hash); });
}

void FetchBatch::PublisherSettings(std::string_view publisher_id, structure::Publisher_Settings& out) {
  HashRead(structure::PublisherSettingsKey(publisher_id),
           [&out](const TextMap& hash, FetchBatch&) { out = catalogue::DecodePublisherSettings(hash); });
}

void FetchBatch::BannerSize(std::string_view banner_size_id, BannerDimensions& out) {
  reads_.push_back({{{"HGET", std::string(structure::kBannerSizeHash), std::string(banner_size_id)}},
                    [&out](std::span<const net::RedisResult> results, FetchBatch&) {
                      out =
                          results[0].ok() ? DecodeBannerDimensions(results[0].reply.str) : BannerDimensions{};
                    }});
}

void FetchBatch::AdsourceTracker(std::string_view adsource_id, structure::Adsource_Tracker& out) {
  HashRead(structure::AdsourceTrackerKey(adsource_id),
           [&out](const TextMap& hash, FetchBatch&) { out = DecodeAdsourceTracker(hash); });
}

void FetchBatch::AdunitTracker(std::string_view adunit_id, structure::Adunit_Tracker& out) {
  HashRead(structure::AdunitTrackerKey(adunit_id),
           [&out](const TextMap& hash, FetchBatch&) { out = DecodeAdunitTracker(hash); });
}

void FetchBatch::ProviderCookieSync(std::string_view provider_src_id, std::string& url) {
  reads_.push_back({{{"HGET", std::string(structure::kProviderSourceHash), std::string(provider_src_id)}},
                    [&url](std::span<const net::RedisResult> results, FetchBatch&) {
                      // A missing entry reads as empty text, which holds no address.
                      url = DecodeCookieSyncUrl(results[0].ok() ? std::string_view(results[0].reply.str)
                                                                : std::string_view());
                    }});
}

asio::awaitable<void> FetchBatch::Run(redisclient::RedisClient& client) {
  co_await Run(
      [&client](std::vector<net::RedisCommand> commands) { return client.Pipeline(std::move(commands)); });
}

asio::awaitable<void> FetchBatch::Run(const PipelineCall& pipeline) {
  while (!reads_.empty()) {
    std::vector<Read> reads = std::exchange(reads_, {});
    // Every command of a batch is a read: one that repeats an earlier one of
    // the same round (the banner size of several ad sources, say) is sent
    // once and its reply handed to each.
    std::vector<net::RedisCommand> commands;
    std::vector<std::size_t> reply_of;
    std::unordered_map<std::string, std::size_t> sent_at;
    for (Read& read : reads) {
      for (net::RedisCommand& command : read.commands) {
        auto [at, fresh] = sent_at.try_emplace(CommandKey(command), commands.size());
        reply_of.push_back(at->second);
        if (fresh) commands.push_back(std::move(command));
      }
    }
    const std::size_t sent = commands.size();
    std::vector<net::RedisResult> replies = co_await pipeline(std::move(commands));
    // Every read gets a result to look at, even from a short answer.
    if (replies.size() != sent) replies.resize(sent, net::RedisResult{"redis: missing reply", {}});
    std::vector<std::size_t> readers(sent, 0);
    for (std::size_t at : reply_of) ++readers[at];
    std::vector<net::RedisResult> results;
    results.reserve(reply_of.size());
    for (std::size_t at : reply_of) {
      // The last reader of a reply takes it; earlier ones get a copy.
      if (--readers[at] == 0) {
        results.push_back(std::move(replies[at]));
      } else {
        results.push_back(replies[at]);
      }
    }
    // Follow-up reads queue on this batch and go out in the next round.
    std::span<const net::RedisResult> rest(results);
    for (Read& read : reads) {
      const std::size_t n = read.commands.size();
      read.finish(rest.first(n), *this);
      rest = rest.subspan(n);
    }
  }
}

asio::awaitable<void> Initialize() { co_await redisclient::Access().Initialize(); }

namespace {

// One read of `Record` through a batch.
template <class Record, class Queue>
asio::awaitable<Record> FetchOne(Client& client, Queue queue) {
  Record out{};
  FetchBatch batch;
  queue(batch, out);
  co_await batch.Run(client);
  co_return out;
}

}  // namespace

asio::awaitable<structure::TagGeneration> FetchTagModel(std::string tag_id, Client& client) {
  co_return co_await FetchOne<structure::TagGeneration>(
      client, [&](FetchBatch& b, auto& out) { b.Tag(tag_id, out); });
}

asio::awaitable<structure::TempGeneration> FetchTemplates(std::string template_id, Client& client) {
  co_return co_await FetchOne<structure::TempGeneration>(
      client, [&](FetchBatch& b, auto& out) { b.Template(template_id, out); });
}

asio::awaitable<structure::AdUnitDetails> FetchAdunitModel(std::string adunit_id, Client& client) {
  co_return co_await FetchOne<structure::AdUnitDetails>(
      client, [&](FetchBatch& b, auto& out) { b.Adunit(adunit_id, out); });
}

asio::awaitable<structure::AdSourceDetails> FetchAdsourceModel(std::string adsource_id, Client& client) {
  co_return co_await FetchOne<structure::AdSourceDetails>(
      client, [&](FetchBatch& b, auto& out) { b.Adsource(adsource_id, out); });
}

asio::awaitable<AdunitConnections> FetchConnDetails(std::string adunit_id, Client& client) {
  co_return co_await FetchOne<AdunitConnections>(
      client, [&](FetchBatch& b, auto& out) { b.DirectLevels(adunit_id, out); });
}

asio::awaitable<MarketplaceConnections> MarketPlaceFetchConnDetails(std::string adunit_id, Client& client) {
  co_return co_await FetchOne<MarketplaceConnections>(
      client, [&](FetchBatch& b, auto& out) { b.MarketplaceLevels(adunit_id, out); });
}

asio::awaitable<common::List<structure::ConnAdSourceDetails>> FetchConnectedAdsInMarketPlace(
    std::string marketplace_id, Client& client) {
  co_return co_await FetchOne<common::List<structure::ConnAdSourceDetails>>(
      client, [&](FetchBatch& b, auto& out) { b.ConnectedAdsInMarketplace(marketplace_id, out); });
}

asio::awaitable<structure::MarketPlace> FetchMarketplace(std::string marketplace_id, Client& client) {
  co_return co_await FetchOne<structure::MarketPlace>(
      client, [&](FetchBatch& b, auto& out) { b.Marketplace(marketplace_id, out); });
}

asio::awaitable<structure::ProviderDetails> FetchProviderDetails(std::string provider_id, Client& client) {
  co_return co_await FetchOne<structure::ProviderDetails>(
      client, [&](FetchBatch& b, auto& out) { b.Provider(provider_id, out); });
}

asio::awaitable<structure::PublisherDetails> FetchPublisherDetails(std::string publisher_id, Client& client) {
  co_return co_await FetchOne<structure::PublisherDetails>(
      client, [&](FetchBatch& b, auto& out) { b.Publisher(publisher_id, out); });
}

asio::awaitable<BannerDimensions> FetchBannerSize(std::string banner_size_id, Client& client) {
  co_return co_await FetchOne<BannerDimensions>(
      client, [&](FetchBatch& b, auto& out) { b.BannerSize(banner_size_id, out); });
}

asio::awaitable<structure::Adsource_Tracker> FetchAdsourceTracker(std::string adsource_id, Client& client) {
  co_return co_await FetchOne<structure::Adsource_Tracker>(
      client, [&](FetchBatch& b, auto& out) { b.AdsourceTracker(adsource_id, out); });
}

asio::awaitable<structure::Adunit_Tracker> FetchAdunitTracker(std::string adunit_id, Client& client) {
  co_return co_await FetchOne<structure::Adunit_Tracker>(
      client, [&](FetchBatch& b, auto& out) { b.AdunitTracker(adunit_id, out); });
}

asio::awaitable<structure::Payment_Settings> FetchingPublisher_share(std::string publisher_id,
                                                                     Client& client) {
  co_return co_await FetchOne<structure::Payment_Settings>(
      client, [&](FetchBatch& b, auto& out) { b.PublisherShare(publisher_id, out); });
}

asio::awaitable<structure::Publisher_Settings> FetchPub_settings(std::string publisher_id, Client& client) {
  co_return co_await FetchOne<structure::Publisher_Settings>(
      client, [&](FetchBatch& b, auto& out) { b.PublisherSettings(publisher_id, out); });
}

asio::awaitable<std::string> FetchProviderCookieSync(std::string provider_src_id, Client& client) {
  co_return co_await FetchOne<std::string>(
      client, [&](FetchBatch& b, auto& out) { b.ProviderCookieSync(provider_src_id, out); });
}

asio::awaitable<AdunitLevels> FetchAdunitLevels(std::string adunit_id, Client& client) {
  AdunitLevels levels;
  FetchBatch batch;
  batch.DirectLevels(adunit_id, levels.Direct);
  batch.MarketplaceLevels(adunit_id, levels.Market);
  co_await batch.Run(client);
  co_return levels;
}

asio::awaitable<std::vector<MarketplaceSources>> FetchMarketplaces(std::vector<std::string> marketplace_ids,
                                                                   Client& client) {
  std::vector<MarketplaceSources> markets(marketplace_ids.size());
  FetchBatch batch;
  for (std::size_t i = 0; i < markets.size(); ++i) {
    batch.Marketplace(marketplace_ids[i], markets[i].Marketplace);
    batch.ConnectedAdsInMarketplace(marketplace_ids[i], markets[i].Adsources);
  }
  co_await batch.Run(client);
  co_return markets;
}

asio::awaitable<std::vector<structure::AdSourceDetails>> FetchAdsourceModels(
    std::vector<std::string> adsource_ids, Client& client) {
  std::vector<structure::AdSourceDetails> sources(adsource_ids.size());
  FetchBatch batch;
  for (std::size_t i = 0; i < sources.size(); ++i) batch.Adsource(adsource_ids[i], sources[i]);
  co_await batch.Run(client);
  co_return sources;
}

}  // namespace addelivery::fetching
