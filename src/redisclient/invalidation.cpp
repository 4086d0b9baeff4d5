/*
 * Sorts a pub/sub message into nothing, a list of changed keys or everything; only a three-part
 * "message" on the invalidation channel can name keys.
 */
#include "redisclient/invalidation.h"

#include <string_view>

namespace redisclient {

Invalidation ReadInvalidation(const net::RedisReply& message) {
  using Type = net::RedisReply::Type;
  const auto& parts = message.elements;
  const bool is_message = message.type == Type::kArray && parts.size() == 3 &&
                          parts[0].type == Type::kString && parts[0].str == "message";
  if (!is_message) {
    const bool confirmation = message.type == Type::kArray && !parts.empty() &&
                              parts[0].type == Type::kString && parts[0].str == "subscribe";
    return confirmation ? Invalidation{} : Invalidation{Invalidation::Kind::kEverything, {}};
  }
  if (parts[1].str != kInvalidationChannel) return Invalidation{Invalidation::Kind::kEverything, {}};
  const net::RedisReply& payload = parts[2];
  // Without an array there are no keys to pick out, so every record has to go.
  if (payload.type != Type::kArray) return Invalidation{Invalidation::Kind::kEverything, {}};
  Invalidation changed{Invalidation::Kind::kKeys, {}};
  for (const net::RedisReply& key : payload.elements) {
    // One unreadable key discards those already collected, since it may be the very record that
    // changed.
    if (key.type != Type::kString) return Invalidation{Invalidation::Kind::kEverything, {}};
    changed.keys.push_back(key.str);
  }
  return changed;
}

}  // namespace redisclient
