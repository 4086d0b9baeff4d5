// The access layer's operations against a real Redis server.
#include <cstdint>
#include <memory>
#include <string>

#include "common/json_binding.h"
#include "redis_fixture.h"
#include "redisclient/redisclient.h"

namespace {
namespace asio = boost::asio;
using redis_test::IoThreads;
using redis_test::UniqueKey;
using redisclient::RedisClient;

// Count has a default, so a test can tell a field that was skipped from one that was read.
struct Targeting {
  std::string Country;
  std::int64_t Count = 0;
};
// Maps members to lower-case JSON names. Matching ignores case, as the test that reads "Country"
// shows.
TV_JSON_RECORD(Targeting, TV_FIELD(Country, "country"), TV_FIELD(Count, "count"));

// Height comes first, so the initialiser {"h", "w"} sets Height to "h" and Width to "w".
struct Size {
  std::string Height;
  std::string Width;
};
struct Os {
  std::string OS_val;
};

// Connects to the server named by the environment. Without one, the skip in SetUp returns early
// and the test bodies do not run, so the empty client is not used.
class AccessLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = test_support::RedisFromEnvironment();
    if (!options) GTEST_SKIP() << "redis_port is not set";
    client_ = RedisClient(std::make_shared<net::RedisPool>(io_.executor(), *options, 2));
  }

  // Runs one raw command, for setting up data and checking what was stored.
  net::RedisResult Raw(net::RedisCommand command) { return io_.Run(client_.Command(std::move(command))); }

  // Declared before the client so that it is destroyed after it: the client's pool works on this
  // object's executor.
  IoThreads io_;
  RedisClient client_;
};

TEST_F(AccessLayer, HFGetKeySplitsTheBannerSizeAtCapitalX) {
  const std::string id_ok = UniqueKey("size"), id_lower = UniqueKey("size"), id_plain = UniqueKey("size");
  // The banner size hash has a fixed name, so the test adds its own unique fields and later
  // removes just those with HDEL, not the whole hash.
  Raw({"HSET", redisclient::kBannerSizeHash, id_ok, "728X90", id_lower, "300x250", id_plain, "300"});

  Size size;
  EXPECT_EQ(io_.Run(client_.HFGetKey(id_ok, size)), "");
  EXPECT_EQ(size.Width, "728");
  EXPECT_EQ(size.Height, "90");

  EXPECT_EQ(io_.Run(client_.HFGetKey(id_lower, size)), "");
  EXPECT_EQ(size.Width, "300x250");
  EXPECT_EQ(size.Height, "");

  // Known values go in first, to show that a missing field does not clear them.
  size = {"h", "w"};
  EXPECT_EQ(io_.Run(client_.HFGetKey(UniqueKey("no such size"), size)), "redis: nil");
  EXPECT_EQ(size.Width, "w") << "a failed read leaves the record untouched";
  EXPECT_EQ(size.Height, "h");
  Raw({"HDEL", redisclient::kBannerSizeHash, id_ok, id_lower, id_plain});
}

// Flag 1 sets a lifetime of 300 seconds; 0, 2 and -1 set none, so the flag is neither a truth
// value nor a number of minutes.
TEST_F(AccessLayer, SetKeyExpiresAfterFiveMinutesOnlyForFlagOne) {
  struct Case {
    long flag;
    bool expires;
  };
  for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{-1, false}}) {
    const std::string key = UniqueKey("capping");
    // A key that had an expiry loses it when written without one.
    Raw({"SET", key, "old", "EX", "100"});
    EXPECT_EQ(io_.Run(client_.SetKey(key, std::string("3"), c.flag)), "");
    const long long ttl = Raw({"TTL", key}).reply.integer;
    if (c.expires) {
      // The lower bound leaves a few seconds for a slow run between the write and the TTL query.
      EXPECT_GT(ttl, 295) << "flag " << c.flag;
      EXPECT_LE(ttl, 300) << "flag " << c.flag;
    } else {
      // Redis answers -1 for a key without expiry and -2 for a missing key, so this also proves
      // that the key exists.
      EXPECT_EQ(ttl, -1) << "flag " << c.flag;
    }
    EXPECT_EQ(io_.Run(client_.CappingGetKey(key)).value, "3");
    Raw({"DEL", key});
  }
  const std::string numeric = UniqueKey("counter");
  // A number is stored as its decimal text and reads back as "42".
  EXPECT_EQ(io_.Run(client_.SetKey(numeric, 42, 0)), "");
  EXPECT_EQ(io_.Run(client_.CappingGetKey(numeric)).value, "42");
  Raw({"DEL", numeric});
}

TEST_F(AccessLayer, CappingGetKeyOnMissingKeyGivesEmptyTextAndNil) {
  const auto [value, error] = io_.Run(client_.CappingGetKey(UniqueKey("missing")));
  EXPECT_EQ(value, "");
  EXPECT_EQ(error, "redis: nil");
}

// Fields are merged into dest: existing entries stay unless the hash has the same field, so "kept"
// goes from 1 to 2. A missing hash is no error, unlike a missing key in CappingGetKey.
TEST_F(AccessLayer, HGetKeyAddsFieldsAndTreatsMissingHashAsEmpty) {
  redisclient::TextMap dest{{"kept", "1"}};
  EXPECT_EQ(io_.Run(client_.HGetKey(UniqueKey("missing hash"), dest)), "");
  EXPECT_EQ(dest, (redisclient::TextMap{{"kept", "1"}}));

  const std::string key = UniqueKey("hash");
  Raw({"HSET", key, "Status", "1", "Name", "caf\xC3\xA9", "Broken", "a\xFF" "b", "kept", "2"});
  EXPECT_EQ(io_.Run(client_.HGetKey(key, dest)), "");
  // The lone 0xFF byte in "Broken" comes back as the replacement character, while the valid accent
  // in "Name" is unchanged.
  EXPECT_EQ(dest, (redisclient::TextMap{
                      {"Broken", "a\xEF\xBF\xBD" "b"}, {"Name", "caf\xC3\xA9"}, {"Status", "1"}, {"kept", "2"}}));

  // A key of another type is a command error, passed on as the server wrote it.
  const std::string text_key = UniqueKey("text");
  Raw({"SET", text_key, "x"});
  redisclient::TextMap untouched;
  EXPECT_EQ(io_.Run(client_.HGetKey(text_key, untouched)).rfind("WRONGTYPE", 0), 0u);
  EXPECT_TRUE(untouched.empty());
  Raw({"DEL", key, text_key});
}

// A missing key or malformed JSON leaves dest as it was, but a type mismatch in one member still
// fills the others. A caller that sees an error therefore cannot assume that dest is unchanged.
TEST_F(AccessLayer, GetKeyReadsJsonAndLeavesDestOnErrors) {
  const std::string key = UniqueKey("targetData");
  Raw({"SET", key, R"({"Country":"DE","count":7,"unknown":[1]})"});
  Targeting t;
  EXPECT_EQ(io_.Run(client_.GetKey(key, t)), "");
  EXPECT_EQ(t.Country, "DE");
  EXPECT_EQ(t.Count, 7);

  Targeting missing{"kept", 1};
  EXPECT_EQ(io_.Run(client_.GetKey(UniqueKey("missing"), missing)), "redis: nil");
  EXPECT_EQ(missing.Country, "kept");

  Raw({"SET", key, "{not json"});
  Targeting malformed{"kept", 1};
  EXPECT_NE(io_.Run(client_.GetKey(key, malformed)), "");
  EXPECT_EQ(malformed.Country, "kept");
  EXPECT_EQ(malformed.Count, 1);

  // A member of the wrong type is skipped, the others are filled.
  Raw({"SET", key, R"({"country":"FR","count":"many"})"});
  // "many" is no number, so Count keeps 5 while Country becomes "FR", and the error is still
  // returned.
  Targeting partial{"", 5};
  EXPECT_NE(io_.Run(client_.GetKey(key, partial)), "");
  EXPECT_EQ(partial.Country, "FR");
  EXPECT_EQ(partial.Count, 5);
  Raw({"DEL", key});
}

// Unlike HFGetKey, a missing field here empties the record, so "Android" from the first read does
// not survive the second.
TEST_F(AccessLayer, OSHFGetKeySetsTheNameOrEmptiesIt) {
  const std::string id = UniqueKey("os");
  Raw({"HSET", redisclient::kTargetOsHash, id, "Android"});
  Os os;
  EXPECT_EQ(io_.Run(client_.OSHFGetKey(id, os)), "");
  EXPECT_EQ(os.OS_val, "Android");
  EXPECT_EQ(io_.Run(client_.OSHFGetKey(UniqueKey("no os"), os)), "redis: nil");
  EXPECT_EQ(os.OS_val, "");
  Raw({"HDEL", redisclient::kTargetOsHash, id});
}

TEST_F(AccessLayer, GetKeyByFieldReturnsOnlyTheJsonError) {
  const std::string hash = UniqueKey("provider_source");
  Raw({"HSET", hash, "p1", R"({"Cookie_sync_url":"https://sync.example/?a=1&b=2"})"});
  redisclient::TextMap dest;
  EXPECT_EQ(io_.Run(client_.GetKeyByField("p1", hash, dest)), "");
  EXPECT_EQ(dest["Cookie_sync_url"], "https://sync.example/?a=1&b=2");

  redisclient::TextMap missing;
  // The missing field is parsed as empty text, so the caller gets the JSON error and not "redis:
  // nil".
  EXPECT_EQ(io_.Run(client_.GetKeyByField("p2", hash, missing)), "unexpected end of JSON input");
  EXPECT_TRUE(missing.empty());
  Raw({"DEL", hash});
}

TEST_F(AccessLayer, ArgumentsAreDataNeverCommands) {
  // A value with protocol text inside stays one value and runs nothing.
  const std::string key = UniqueKey("key with spaces\r\nDEL x");
  const std::string guard = UniqueKey("guard");
  Raw({"SET", guard, "still here"});
  // Read as protocol, this text would end the value and run FLUSHALL. Redis strings are sent with
  // their length, so the line breaks remain part of the value.
  const std::string value = "v\r\n*1\r\n$8\r\nFLUSHALL\r\n" + guard;
  EXPECT_EQ(io_.Run(client_.SetKey(key, value, 0)), "");
  EXPECT_EQ(io_.Run(client_.CappingGetKey(key)).value, value);
  // The guard would be gone if the embedded FLUSHALL had run.
  EXPECT_EQ(io_.Run(client_.CappingGetKey(guard)).value, "still here");
  Raw({"DEL", key, guard});
}

}  // namespace
