#include "addelivery/fetching/fetching.h"

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>

#include "redisclient/catalogue_cache.h"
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

// The banner size table, decoded once for every record that names a size.
using BannerTable = std::unordered_map<std::string, BannerDimensions>;

BannerTable DecodeBannerTable(const net::RedisResult& result) {
  TextMap sizes;
  (void)redisclient::ReadHash(result, sizes);  // a failed read is a missing table
  BannerTable table;
  for (const auto& [id, value] : sizes) table.emplace(id, DecodeBannerDimensions(value));
  return table;
}

BannerDimensions SizeIn(const BannerTable& table, const std::string& id) {
  auto found = table.find(id);
  return found == table.end() ? BannerDimensions{} : found->second;
}

// An ad source hash decoded, with what its size needs.
struct AdsourceRecord {
  structure::AdSourceDetails details;
  bool needs_banner_size = false;
};

// Roughly what a record decoded from `reply` holds in memory.
std::size_t ReplyBytes(const net::RedisReply& reply) {
  std::size_t bytes = sizeof(net::RedisReply) + reply.str.size();
  for (const auto& element : reply.elements) bytes += ReplyBytes(element);
  return bytes;
}

std::size_t RecordBytes(const net::RedisResult& result) { return 2 * ReplyBytes(result.reply) + 256; }

// Answers worth keeping: a record, or the key's absence. A failure of the
// read itself (time-out, lost connection, wrong type) is not.
bool Keepable(const net::RedisResult& result) { return result.ok() || result.error == net::kRedisNil; }

template <class T>
const T& As(const std::shared_ptr<const void>& record) {
  return *static_cast<const T*>(record.get());
}

}  // namespace

template <class T, class Decode>
FetchBatch::Part FetchBatch::MakePart(net::RedisCommand command, Keeping keeping, Decode decode) {
  return Part{std::move(command), keeping, typeid(T),
              [decode = std::move(decode)](const net::RedisResult& result) -> Record {
                return std::make_shared<const T>(decode(result));
              }};
}

template <class T, class Decode>
FetchBatch::Part FetchBatch::HashPart(std::string key, Decode decode) {
  return MakePart<T>({"HGETALL", std::move(key)}, Keeping::kCatalogue,
                     [decode = std::move(decode)](const net::RedisResult& result) {
                       TextMap hash;
                       (void)redisclient::ReadHash(result, hash);  // a failed read is a missing hash
                       return decode(hash);
                     });
}

template <class T, class Decode>
void FetchBatch::HashRead(std::string key, Decode decode,
                          std::function<void(const T&, FetchBatch& next)> finish) {
  Read read;
  read.parts.push_back(HashPart<T>(std::move(key), std::move(decode)));
  read.finish = [finish = std::move(finish)](std::span<const Record> records, FetchBatch& next) {
    finish(As<T>(records[0]), next);
  };
  reads_.push_back(std::move(read));
}

namespace {

// The records that are plain copies of what was read.
template <class T>
std::function<void(const T&, FetchBatch&)> CopyTo(T& out) {
  return [&out](const T& record, FetchBatch&) { out = record; };
}

}  // namespace

void FetchBatch::Tag(std::string_view tag_id, structure::TagGeneration& out) {
  HashRead<structure::TagGeneration>(structure::TagKey(tag_id), DecodeHashRecord<structure::TagGeneration>,
                                     CopyTo(out));
}

void FetchBatch::Template(std::string_view template_id, structure::TempGeneration& out) {
  HashRead<structure::TempGeneration>(structure::TemplateKey(template_id),
                                      DecodeHashRecord<structure::TempGeneration>, CopyTo(out));
}

void FetchBatch::Adunit(std::string_view adunit_id, structure::AdUnitDetails& out) {
  HashRead<structure::AdUnitDetails>(
      structure::AdunitKey(adunit_id), DecodeAdunit,
      [&out](const structure::AdUnitDetails& unit, FetchBatch& next) {
        out = unit;
        if (!AdunitNeedsBannerSize(out)) return;
        // Issued in the next round trip: the size is named by the hash.
        Read size;
        size.parts.push_back(MakePart<BannerTable>({"HGETALL", std::string(structure::kBannerSizeHash)},
                                                   Keeping::kCatalogue, DecodeBannerTable));
        size.finish = [&out](std::span<const Record> records, FetchBatch&) {
          const BannerDimensions dimensions = SizeIn(As<BannerTable>(records[0]), out.Banner_Size);
          out.Height = dimensions.Height;
          out.Width = dimensions.Width;
        };
        next.reads_.push_back(std::move(size));
      });
}

void FetchBatch::Adsource(std::string_view adsource_id, structure::AdSourceDetails& out) {
  Read read;
  read.parts.push_back(HashPart<AdsourceRecord>(structure::AdsourceKey(adsource_id), [](const TextMap& hash) {
    return AdsourceRecord{DecodeAdsource(hash), AdsourceNeedsBannerSize(hash)};
  }));
  read.parts.push_back(MakePart<structure::TargetingData>(
      {"GET", structure::TargetDataKey(adsource_id)}, Keeping::kCatalogue,
      [](const net::RedisResult& result) {
        structure::TargetingData target;
        (void)redisclient::ReadJson(result, target);  // no targeting document: no targeting
        return target;
      }));
  // The banner size table is small and shared: read whole in the same round
  // (once per round for all sources), it saves a second round trip.
  read.parts.push_back(MakePart<BannerTable>({"HGETALL", std::string(structure::kBannerSizeHash)},
                                             Keeping::kCatalogue, DecodeBannerTable));
  read.finish = [&out](std::span<const Record> records, FetchBatch&) {
    const auto& source = As<AdsourceRecord>(records[0]);
    out = source.details;
    out.TargetData = As<structure::TargetingData>(records[1]);
    if (!source.needs_banner_size) return;
    const BannerDimensions size = SizeIn(As<BannerTable>(records[2]), out.Banner_Size);
    out.Height = size.Height;
    out.Width = size.Width;
  };
  reads_.push_back(std::move(read));
}

void FetchBatch::DirectLevels(std::string_view adunit_id, AdunitConnections& out) {
  HashRead<AdunitConnections>(structure::AdunitAdsourceKey(adunit_id),
                              DecodeLevels<structure::ConnAdunitDetails>, CopyTo(out));
}

void FetchBatch::MarketplaceLevels(std::string_view adunit_id, MarketplaceConnections& out) {
  HashRead<MarketplaceConnections>(structure::AdunitMarketplaceKey(adunit_id),
                                   DecodeLevels<structure::MarketPlaceConnAdunitDetails>, CopyTo(out));
}

void FetchBatch::ConnectedAdsInMarketplace(std::string_view marketplace_id,
                                           common::List<structure::ConnAdSourceDetails>& out) {
  HashRead<common::List<structure::ConnAdSourceDetails>>(structure::MarketplaceAdsourceKey(marketplace_id),
                                                         DecodeConnectedAds, CopyTo(out));
}

void FetchBatch::Marketplace(std::string_view marketplace_id, structure::MarketPlace& out) {
  HashRead<structure::MarketPlace>(structure::MarketplaceKey(marketplace_id),
                                   DecodeHashRecord<structure::MarketPlace>, CopyTo(out));
}

void FetchBatch::Provider(std::string_view provider_id, structure::ProviderDetails& out) {
  HashRead<structure::ProviderDetails>(structure::ProviderKey(provider_id),
                                       DecodeHashRecord<structure::ProviderDetails>, CopyTo(out));
}

void FetchBatch::Publisher(std::string_view publisher_id, structure::PublisherDetails& out) {
  Read read;
  read.parts.push_back(HashPart<structure::PublisherDetails>(structure::PublisherKey(publisher_id),
                                                             DecodeHashRecord<structure::PublisherDetails>));
  read.parts.push_back(HashPart<structure::Publisher_Seller>(structure::PublisherSellerKey(publisher_id),
                                                             DecodeHashRecord<structure::Publisher_Seller>));
  read.finish = [&out](std::span<const Record> records, FetchBatch&) {
    out = As<structure::PublisherDetails>(records[0]);
    out.Publisher_Seller = As<structure::Publisher_Seller>(records[1]);
  };
  reads_.push_back(std::move(read));
}

void FetchBatch::PublisherShare(std::string_view publisher_id, structure::Payment_Settings& out) {
  HashRead<structure::Payment_Settings>(structure::PaymentSettingsKey(publisher_id),
                                        catalogue::DecodePaymentSettings, CopyTo(out));
}

void FetchBatch::PublisherSettings(std::string_view publisher_id, structure::Publisher_Settings& out) {
  HashRead<structure::Publisher_Settings>(structure::PublisherSettingsKey(publisher_id),
                                          catalogue::DecodePublisherSettings, CopyTo(out));
}

void FetchBatch::BannerSize(std::string_view banner_size_id, BannerDimensions& out) {
  Read read;
  read.parts.push_back(MakePart<BannerTable>({"HGETALL", std::string(structure::kBannerSizeHash)},
                                             Keeping::kCatalogue, DecodeBannerTable));
  read.finish = [&out, id = std::string(banner_size_id)](std::span<const Record> records, FetchBatch&) {
    out = SizeIn(As<BannerTable>(records[0]), id);
  };
  reads_.push_back(std::move(read));
}

void FetchBatch::AdsourceTracker(std::string_view adsource_id, structure::Adsource_Tracker& out) {
  HashRead<structure::Adsource_Tracker>(structure::AdsourceTrackerKey(adsource_id), DecodeAdsourceTracker,
                                        CopyTo(out));
}

void FetchBatch::AdunitTracker(std::string_view adunit_id, structure::Adunit_Tracker& out) {
  HashRead<structure::Adunit_Tracker>(structure::AdunitTrackerKey(adunit_id), DecodeAdunitTracker,
                                      CopyTo(out));
}

void FetchBatch::ProviderCookieSync(std::string_view provider_src_id, std::string& url) {
  // One field of a hash of unknown size: read as it is, never kept.
  Read read;
  read.parts.push_back(MakePart<std::string>(
      {"HGET", std::string(structure::kProviderSourceHash), std::string(provider_src_id)}, Keeping::kNever,
      [](const net::RedisResult& result) {
        // A missing entry reads as empty text, which holds no address.
        return DecodeCookieSyncUrl(result.ok() ? std::string_view(result.reply.str) : std::string_view());
      }));
  read.finish = [&url](std::span<const Record> records, FetchBatch&) { url = As<std::string>(records[0]); };
  reads_.push_back(std::move(read));
}

asio::awaitable<void> FetchBatch::Run(redisclient::RedisClient& client) {
  co_await Run(
      [&client](std::vector<net::RedisCommand> commands) { return client.Pipeline(std::move(commands)); },
      client.Cache());
}

asio::awaitable<void> FetchBatch::Run(const PipelineCall& pipeline, redisclient::CatalogueCache* cache) {
  while (!reads_.empty()) {
    std::vector<Read> reads = std::exchange(reads_, {});
    // Taken before anything is looked up or sent: a change reported from
    // here on keeps this round's answers out of the cache.
    const std::optional<redisclient::RecordCache::Ticket> ticket =
        cache != nullptr ? cache->Begin() : std::nullopt;
    // Every part of a round is a read: one that repeats an earlier one (the
    // banner size table of several ad sources, say) is resolved once and
    // its record handed to each.
    struct Distinct {
      Part* part;
      bool keep;
      Record record;
      std::size_t reply = 0;    // where its answer is among the commands sent
      std::size_t caching = 0;  // where the answer of its CLIENT CACHING is
    };
    std::vector<Distinct> distinct;
    std::vector<std::size_t> distinct_of;
    std::unordered_map<std::string, std::size_t> seen;
    for (Read& read : reads) {
      for (Part& part : read.parts) {
        auto [at, fresh] = seen.try_emplace(CommandKey(part.command) + part.type.name(), distinct.size());
        distinct_of.push_back(at->second);
        if (fresh) distinct.push_back({&part, ticket && part.keeping == Keeping::kCatalogue, nullptr});
      }
    }
    std::vector<net::RedisCommand> commands;
    for (Distinct& d : distinct) {
      if (d.keep) {
        d.record = cache->Records().FindErased(d.part->command[1], d.part->type);
        if (d.record) continue;
        // Only a read right after this is tracked, so the cache hears of the
        // next change of its key.
        d.caching = commands.size();
        commands.push_back(redisclient::CatalogueCache::CachingYes());
      }
      d.reply = commands.size();
      commands.push_back(d.part->command);
    }
    if (!commands.empty()) {
      const std::size_t sent = commands.size();
      std::vector<net::RedisResult> replies = co_await pipeline(std::move(commands));
      // Every read gets a result to look at, even from a short answer.
      if (replies.size() != sent) replies.resize(sent, net::RedisResult{"redis: missing reply", {}});
      for (Distinct& d : distinct) {
        if (d.record) continue;
        const net::RedisResult& result = replies[d.reply];
        if (unavailable_.empty() && result.Unavailable()) unavailable_ = result.error;
        d.record = d.part->decode(result);
        if (d.keep && replies[d.caching].ok() && Keepable(result)) {
          cache->Records().StoreErased(*ticket, d.part->command[1], d.record, d.part->type,
                                       RecordBytes(result));
        }
      }
    }
    // Follow-up reads queue on this batch and go out in the next round.
    std::vector<Record> records;
    records.reserve(distinct_of.size());
    for (std::size_t at : distinct_of) records.push_back(distinct[at].record);
    std::span<const Record> rest(records);
    for (Read& read : reads) {
      const std::size_t n = read.parts.size();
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
