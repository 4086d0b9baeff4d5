#pragma once

// CRC-32C (Castagnoli), the checksum of iSCSI, ext4 and LevelDB's logs:
// detects torn and corrupted records in files this server writes itself.

#include <cstdint>
#include <string_view>

namespace common {

// The checksum of `data`; pass a previous result as `crc` to continue it
// over a following piece.
std::uint32_t Crc32c(std::string_view data, std::uint32_t crc = 0);

}  // namespace common
