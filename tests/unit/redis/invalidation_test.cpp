/*
 * Checks how messages on the Redis invalidation channel are turned into cache actions. Small
 * helpers build replies by hand, and ReadInvalidation must classify each one as nothing to do, a
 * list of keys, or everything.
 */
#include "redisclient/invalidation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace redisclient {
namespace {

using Reply = net::RedisReply;
using Type = Reply::Type;

Reply Bulk(std::string text) { return Reply{Type::kString, std::move(text), 0, {}}; }
Reply Array(std::vector<Reply> elements) { return Reply{Type::kArray, "", 0, std::move(elements)}; }
// Relies on a default-constructed reply being nil, the form in which a flush arrives in place of a
// key array.
Reply Nil() { return Reply{}; }

// The shapes are those a RESP2 subscriber receives (checked against
// redis-server 7: a write to a tracked hash, then FLUSHDB).
TEST(Invalidation, ReadsTheMessagesOfTheChannel) {
  struct Case {
    const char* name;
    Reply message;
    Invalidation::Kind kind;
    std::vector<std::string> keys;
  };
  // Anything that cannot be read as a key list counts as kEverything, since dropping too much
  // costs a reload while ignoring a message could leave old records in use.
  const Case cases[] = {
      {"confirmation",
       Array({Bulk("subscribe"), Bulk(kInvalidationChannel), Reply{Type::kInteger, "", 1, {}}}),
       Invalidation::Kind::kNothing,
       {}},
      {"keys",
       Array({Bulk("message"), Bulk(kInvalidationChannel), Array({Bulk("Adunit:1"), Bulk("Tag:2")})}),
       Invalidation::Kind::kKeys,
       {"Adunit:1", "Tag:2"}},
      {"flush",
       Array({Bulk("message"), Bulk(kInvalidationChannel), Nil()}),
       Invalidation::Kind::kEverything,
       {}},
      {"other channel",
       Array({Bulk("message"), Bulk("news"), Array({Bulk("Adunit:1")})}),
       Invalidation::Kind::kEverything,
       {}},
      {"key not text",
       Array({Bulk("message"), Bulk(kInvalidationChannel), Array({Nil()})}),
       Invalidation::Kind::kEverything,
       {}},
      {"not an array", Bulk("message"), Invalidation::Kind::kEverything, {}},
  };
  for (const Case& c : cases) {
    const Invalidation read = ReadInvalidation(c.message);
    EXPECT_EQ(read.kind, c.kind) << c.name;
    // The list must be empty for the other kinds, even when the message carried an array.
    EXPECT_EQ(read.keys, c.keys) << c.name;
  }
}

}  // namespace
}  // namespace redisclient
