#pragma once

#include <string>
#include <vector>

#include "net/redis_reply.h"

// Messages of the channel on which Redis reports changes to the keys that
// connections with `CLIENT TRACKING ON REDIRECT <id>` have read (RESP2 pub/sub).
namespace redisclient {

inline constexpr const char* kInvalidationChannel = "__redis__:invalidate";

struct Invalidation {
  enum class Kind {
    kNothing,     // not a change report (the subscription's confirmation)
    kKeys,        // these keys changed
    kEverything,  // the database was flushed, or the message is not understood
  };
  Kind kind = Kind::kNothing;
  std::vector<std::string> keys;
};

// A message that looks like a change report but cannot be read asks for
// everything to be dropped: a missed change would serve a stale record.
Invalidation ReadInvalidation(const net::RedisReply& message);

}  // namespace redisclient
