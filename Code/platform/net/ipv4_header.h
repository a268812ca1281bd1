// Where the fields of an IPv4 header lie, and its header checksum. All of
// it is inline and constant: the data path reads and writes these fields
// for every packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/net/internet_checksum.h"

namespace platform::net::ipv4 {

// A header without options.
inline constexpr size_t kHeaderLength = 20;

// Offsets of the fields.
inline constexpr size_t kTotalLengthAt = 2;
inline constexpr size_t kIdentAt = 4;
inline constexpr size_t kFlagsAt = 6;  // the flags and the fragment offset
inline constexpr size_t kTtlAt = 8;
inline constexpr size_t kProtocolAt = 9;
inline constexpr size_t kChecksumAt = 10;
inline constexpr size_t kSourceAt = 12;
inline constexpr size_t kDestinationAt = 16;  // right behind the source

inline constexpr uint8_t kProtocolIcmp = 1;
inline constexpr uint8_t kProtocolTcp = 6;
inline constexpr uint8_t kProtocolUdp = 17;

// Sets the checksum of the header's first length bytes, the field summed as
// 0; a result of 0 goes out as 0xFFFF, its other form.
inline void SetHeaderChecksum(uint8_t* header, size_t length = kHeaderLength) {
  std::memset(header + kChecksumAt, 0, 2);
  uint16_t checksum = ChecksumFinish(ChecksumAdd({header, length}, 0));
  if (checksum == 0) checksum = 0xFFFF;
  std::memcpy(header + kChecksumAt, &checksum, 2);
}

}  // namespace platform::net::ipv4
