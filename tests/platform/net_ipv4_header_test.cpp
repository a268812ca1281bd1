// The IPv4 header checksum the data path writes into every header it
// changes.
#include "platform/net/ipv4_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/byte_order.h"

namespace {

namespace ipv4 = platform::net::ipv4;

struct ChecksumCase {
  const char* name;
  std::vector<uint8_t> header;  // the checksum field holds stale bytes
  uint16_t expected;
};

TEST(Ipv4Header, SetHeaderChecksumSumsTheFieldAsZeroAndSendsZeroAsAllOnes) {
  const ChecksumCase cases[] = {
      // A captured UDP header with its checksum 0xB861.
      {"captured header",
       {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x12, 0x34, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00,
        0xC7},
       0xB861},
      // Words summing to 0xFFFF: the complement 0 goes out as 0xFFFF.
      {"sum of all ones",
       {0x45, 0x00, 0xBA, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00},
       0xFFFF},
      // Options are covered when the length says so.
      {"header with an option word",
       {0x46, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00,
        0x02, 0x01, 0x01, 0x01, 0x00},
       0x63E2},
  };
  for (const ChecksumCase& c : cases) {
    std::vector<uint8_t> header = c.header;
    ipv4::SetHeaderChecksum(header.data(), header.size());
    EXPECT_EQ(platform::GetU16BE(header.data() + ipv4::kChecksumAt), c.expected) << c.name;
    // Nothing else of the header moves.
    header[ipv4::kChecksumAt] = c.header[ipv4::kChecksumAt];
    header[ipv4::kChecksumAt + 1] = c.header[ipv4::kChecksumAt + 1];
    EXPECT_EQ(header, c.header) << c.name;
  }
}

}  // namespace
