// IP decompression of the gateway's packets, and the road there and back:
// a packet is decompressed only into the room its buffer has, keeps its
// place, and comes out as an IPv4 packet whose total length is its length;
// one that is not decompressed is left as it was. A packet we compress
// decompresses to itself.
//
// Input: byte 0 the kind (bit 0: round trip; bit 1: make the first bytes a
// valid IPComp header) and where the packet starts in its buffer, the rest
// the packet (or the round trip's payload).
#include <algorithm>
#include <cstring>
#include <vector>

#include "Brindleway/common/constants.h"
#include "Brindleway/datapath/ip_comp.h"
#include "Brindleway/datapath/packet_buffer_pool.h"
#include "Brindleway/datapath/tunnel_packets.h"
#include "fuzz_common.h"
#include "support/wire.h"

namespace {

using namespace brindleway;

constexpr uint16_t kCpi = 0x1234;

BufDescPtr InBuffer(const std::vector<uint8_t>& bytes, uint32_t offset) {
  BufDescPtr desc = buf_desc_alloc(1);
  FUZZ_CHECK(desc != nullptr);
  const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), desc->dwCapacity - offset);
  desc->pData = desc->pBuffer + offset;
  std::copy(bytes.begin(), bytes.begin() + length, desc->pData);
  desc->dwLength = length;
  return desc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PacketBufferPool pool;
  static CIpComp& comp = [] () -> CIpComp& {
    CIpComp& c = TheIpComp();
    c.SetAlgorithm(IPCOMP_ALGORITHM_ZLIB);
    c.SetOwnCpi(kCpi);
    c.SetPeerCpi(kCpi);
    return c;
  }();
  vqfuzz::Input in(data, size);
  const uint8_t kind = in.U8();
  const uint32_t offset = (kind >> 2) * 16;
  std::vector<uint8_t> bytes = in.RestBytes();

  if ((kind & 1) == 0) {
    if ((kind & 2) != 0 && bytes.size() >= 24) {
      bytes[0] = 0x45;
      bytes[9] = IPCOMP_PROTOCOL;
      wire::PutU16BE(&bytes[22], kCpi);
    }
    BufDescPtr desc = InBuffer(bytes, offset);
    const std::vector<uint8_t> before(desc->pData, desc->pData + desc->dwLength);
    uint8_t* const start = desc->pData;
    const int result = comp.UncompressPacket(desc.get());
    FUZZ_CHECK(desc->pData == start);
    if (result == IPCOMP_OK) {
      FUZZ_CHECK(desc->dwLength >= 20 && desc->pData + desc->dwLength <= desc->pBuffer + desc->dwCapacity);
      FUZZ_CHECK(wire::GetU16BE(desc->pData + 2) == desc->dwLength);
      FUZZ_CHECK(desc->pData[9] == before[20]);
    } else {
      FUZZ_CHECK(std::vector<uint8_t>(desc->pData, desc->pData + desc->dwLength) == before);
    }
    return 0;
  }

  // An IPv4 packet around the payload, compressed and back (the packet
  // whole in its buffer).
  if (bytes.size() > 1400) bytes.resize(1400);
  std::vector<uint8_t> packet(20, 0);
  packet[0] = 0x45;
  packet[8] = 64;
  packet[9] = 17;
  packet.insert(packet.end(), bytes.begin(), bytes.end());
  wire::PutU16BE(&packet[2], static_cast<uint16_t>(packet.size()));
  const uint16_t checksum = ip_checksum(packet.data(), 10);
  std::memcpy(&packet[10], &checksum, 2);
  BufDescPtr desc = InBuffer(packet, offset & 255);
  if (comp.CompressPacket(desc.get()) != IPCOMP_OK) {
    FUZZ_CHECK(std::vector<uint8_t>(desc->pData, desc->pData + desc->dwLength) == packet);
    return 0;
  }
  FUZZ_CHECK(desc->dwLength < packet.size() && desc->pData[9] == IPCOMP_PROTOCOL);
  FUZZ_CHECK(comp.UncompressPacket(desc.get()) == IPCOMP_OK);
  FUZZ_CHECK(std::vector<uint8_t>(desc->pData, desc->pData + desc->dwLength) == packet);
  return 0;
}
