#pragma once

// The outcome of admitting one delivery against its source's cap, apart
// from the Redis side so that the choice code can name it cheaply.
namespace addelivery::capping {

enum class Admission { kAdmitted, kRefused };

// Whether a delivery must fit the source's allowance (kEnforce) or is only
// counted (kCountOnly: ad units that are not capped, such as the adapter's).
enum class CapEnforcement { kEnforce, kCountOnly };

}  // namespace addelivery::capping
