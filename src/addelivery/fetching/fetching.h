#pragma once

// Catalogue fetching: catalogue keys in, records out. Fetching never fails:
// a missing key, a Redis error or a malformed document gives an empty or
// partly filled record, and validation and the callers decide whether it is
// usable. Ids are used as given (they only name keys).
//
// Reads that a caller needs together go out together: a FetchBatch sends
// every read queued on it in one pipelined round trip, and the reads that
// depend on an answer (the banner size named by a banner ad unit or ad
// source) in one more. The single-record operations are one-read batches.
//
// Through a client with the catalogue cache, every catalogue read is served
// from the decoded records the cache holds, and only the missing ones go to
// Redis (and are kept); a batch whose records are all held costs no round
// trip.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "addelivery/fetching/catalogue_decode.h"
#include "addelivery/structure/catalogue.h"
#include "net/redis_reply.h"

namespace redisclient {
class RedisClient;
class CatalogueCache;
RedisClient& Access();
}  // namespace redisclient

namespace addelivery::fetching {

// Reads queued together and sent by Run. Every output passed in by
// reference must stay alive, unmoved, until Run has completed; each is
// overwritten with a fresh record (a failed read leaves it empty).
class FetchBatch {
 public:
  void Tag(std::string_view tag_id, structure::TagGeneration& out);
  void Template(std::string_view template_id, structure::TempGeneration& out);
  // With its banner size when it is a banner ad unit.
  void Adunit(std::string_view adunit_id, structure::AdUnitDetails& out);
  // With its capping and targeting, and its banner size when it is a banner.
  void Adsource(std::string_view adsource_id, structure::AdSourceDetails& out);
  // The priority levels of an ad unit: its direct ad sources, its marketplaces.
  void DirectLevels(std::string_view adunit_id, AdunitConnections& out);
  void MarketplaceLevels(std::string_view adunit_id, MarketplaceConnections& out);
  void ConnectedAdsInMarketplace(std::string_view marketplace_id,
                                 common::List<structure::ConnAdSourceDetails>& out);
  void Marketplace(std::string_view marketplace_id, structure::MarketPlace& out);
  void Provider(std::string_view provider_id, structure::ProviderDetails& out);
  // With its seller data.
  void Publisher(std::string_view publisher_id, structure::PublisherDetails& out);
  void PublisherShare(std::string_view publisher_id, structure::Payment_Settings& out);
  void PublisherSettings(std::string_view publisher_id, structure::Publisher_Settings& out);
  void BannerSize(std::string_view banner_size_id, BannerDimensions& out);
  void AdsourceTracker(std::string_view adsource_id, structure::Adsource_Tracker& out);
  void AdunitTracker(std::string_view adunit_id, structure::Adunit_Tracker& out);
  void ProviderCookieSync(std::string_view provider_src_id, std::string& url);

  bool Empty() const { return reads_.empty(); }

  // Why a read of any Run so far could not reach Redis (the first such
  // error); empty when every read was answered, found or not.
  const std::string& Unavailable() const { return unavailable_; }

  // Sends the queued reads (one round trip, plus one for dependent reads)
  // through `client`, the process-wide access object unless given, and its
  // catalogue cache when it has one. Afterwards the batch is empty and can
  // be reused.
  boost::asio::awaitable<void> Run(redisclient::RedisClient& client = redisclient::Access());

  // The same through any pipelined sender: one call per round trip, one
  // result per command, in order; with `cache` (the sender's), catalogue
  // records are looked up and kept there.
  using PipelineCall =
      std::function<boost::asio::awaitable<std::vector<net::RedisResult>>(std::vector<net::RedisCommand>)>;
  boost::asio::awaitable<void> Run(const PipelineCall& pipeline,
                                   redisclient::CatalogueCache* cache = nullptr);

 private:
  using Record = std::shared_ptr<const void>;
  enum class Keeping { kCatalogue, kNever };
  // One command of a read and the record its answer decodes into. A
  // catalogue record is kept under the key the command reads (its second
  // argument).
  struct Part {
    net::RedisCommand command;
    Keeping keeping = Keeping::kCatalogue;
    std::type_index type = typeid(void);
    std::function<Record(const net::RedisResult&)> decode;
  };
  // One read: its parts, and what to do with their records (which may queue
  // follow-up reads on the next batch).
  struct Read {
    std::vector<Part> parts;
    std::function<void(std::span<const Record>, FetchBatch& next)> finish;
  };

  template <class T, class Decode>
  static Part MakePart(net::RedisCommand command, Keeping keeping, Decode decode);
  // HGETALL of a catalogue hash, decoded by `decode` (TextMap -> T).
  template <class T, class Decode>
  static Part HashPart(std::string key, Decode decode);
  template <class T, class Decode>
  void HashRead(std::string key, Decode decode, std::function<void(const T&, FetchBatch& next)> finish);

  std::vector<Read> reads_;
  std::string unavailable_;
};

// Start-up step: opens and pings the Redis access object (a failure is
// logged and start-up goes on).
boost::asio::awaitable<void> Initialize();

// The single reads, each a batch of one. Each reads through the process-wide
// access object unless given a client.
using Client = redisclient::RedisClient;
boost::asio::awaitable<structure::TagGeneration> FetchTagModel(std::string tag_id,
                                                               Client& client = redisclient::Access());
boost::asio::awaitable<structure::TempGeneration> FetchTemplates(std::string template_id,
                                                                 Client& client = redisclient::Access());
boost::asio::awaitable<structure::AdUnitDetails> FetchAdunitModel(std::string adunit_id,
                                                                  Client& client = redisclient::Access());
boost::asio::awaitable<structure::AdSourceDetails> FetchAdsourceModel(std::string adsource_id,
                                                                      Client& client = redisclient::Access());
boost::asio::awaitable<AdunitConnections> FetchConnDetails(std::string adunit_id,
                                                           Client& client = redisclient::Access());
boost::asio::awaitable<MarketplaceConnections> MarketPlaceFetchConnDetails(
    std::string adunit_id, Client& client = redisclient::Access());
boost::asio::awaitable<common::List<structure::ConnAdSourceDetails>> FetchConnectedAdsInMarketPlace(
    std::string marketplace_id, Client& client = redisclient::Access());
boost::asio::awaitable<structure::MarketPlace> FetchMarketplace(std::string marketplace_id,
                                                                Client& client = redisclient::Access());
boost::asio::awaitable<structure::ProviderDetails> FetchProviderDetails(
    std::string provider_id, Client& client = redisclient::Access());
boost::asio::awaitable<structure::PublisherDetails> FetchPublisherDetails(
    std::string publisher_id, Client& client = redisclient::Access());
boost::asio::awaitable<BannerDimensions> FetchBannerSize(std::string banner_size_id,
                                                         Client& client = redisclient::Access());
boost::asio::awaitable<structure::Adsource_Tracker> FetchAdsourceTracker(
    std::string adsource_id, Client& client = redisclient::Access());
boost::asio::awaitable<structure::Adunit_Tracker> FetchAdunitTracker(std::string adunit_id,
                                                                     Client& client = redisclient::Access());
boost::asio::awaitable<structure::Payment_Settings> FetchingPublisher_share(
    std::string publisher_id, Client& client = redisclient::Access());
boost::asio::awaitable<structure::Publisher_Settings> FetchPub_settings(
    std::string publisher_id, Client& client = redisclient::Access());
boost::asio::awaitable<std::string> FetchProviderCookieSync(std::string provider_src_id,
                                                            Client& client = redisclient::Access());

// Reads that the walk over an ad unit's priority levels needs together.

// The direct and the marketplace connections of an ad unit, in one round
// trip.
struct AdunitLevels {
  AdunitConnections Direct;
  MarketplaceConnections Market;
};
boost::asio::awaitable<AdunitLevels> FetchAdunitLevels(std::string adunit_id,
                                                       Client& client = redisclient::Access());

// Marketplaces with their connected ad sources, in one round trip; one
// entry per id, in order.
struct MarketplaceSources {
  structure::MarketPlace Marketplace;
  common::List<structure::ConnAdSourceDetails> Adsources;
};
boost::asio::awaitable<std::vector<MarketplaceSources>> FetchMarketplaces(
    std::vector<std::string> marketplace_ids, Client& client = redisclient::Access());

// The ad sources of a whole level in one pipelined batch (plus one round
// trip for the banner sizes); one record per id, in order.
boost::asio::awaitable<std::vector<structure::AdSourceDetails>> FetchAdsourceModels(
    std::vector<std::string> adsource_ids, Client& client = redisclient::Access());

}  // namespace addelivery::fetching
