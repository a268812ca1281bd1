// Fragmentation on the way to the adapter: a packet that is cut becomes
// pieces no longer than the MTU, each a whole IPv4 header with a checksum
// as good as the packet's, whose payloads put together by offset are the
// packet's payload, at the head of the queue; a packet that is refused and
// the queue are left as they were.
//
// Input: bytes 0-1 the MTU, the rest the packet.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Brindleway/datapath/ip_frag.h"
#include "Brindleway/datapath/packet_buffer_pool.h"
#include "Brindleway/datapath/packet_queue.h"
#include "Brindleway/datapath/tunnel_packets.h"
#include "fuzz_common.h"
#include "support/wire.h"

namespace {

using namespace brindleway;

bool ChecksumGood(const uint8_t* header, size_t length) {
  std::vector<uint8_t> copy(header, header + length);
  copy[10] = copy[11] = 0;
  const uint16_t computed = ip_checksum(copy.data(), length / 2);
  uint16_t stored;
  std::memcpy(&stored, header + 10, 2);
  // 0 and 0xFFFF are the same sum.
  const auto norm = [](uint16_t v) { return v == 0xFFFF ? 0 : v; };
  return norm(computed) == norm(stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PacketBufferPool pool;
  vqfuzz::Input in(data, size);
  const uint32_t mtu = in.U16();
  std::vector<uint8_t> bytes = in.RestBytes();
  BufDescPtr packet = buf_desc_alloc(1);
  FUZZ_CHECK(packet != nullptr);
  bytes.resize(std::min<size_t>(bytes.size(), packet->dwCapacity));
  // Most inputs get a true total length and a true checksum, so the cutting is reached.
  if (bytes.size() >= 20 && (mtu & 1) == 0) {
    wire::PutU16BE(&bytes[2], static_cast<uint16_t>(bytes.size()));
    const size_t h = std::min<size_t>((bytes[0] & 0x0F) * 4u, bytes.size());
    bytes[10] = bytes[11] = 0;
    const uint16_t sum = ip_checksum(bytes.data(), h / 2);
    std::memcpy(&bytes[10], &sum, 2);
  }
  std::copy(bytes.begin(), bytes.end(), packet->pData);
  packet->dwLength = static_cast<uint32_t>(bytes.size());

  PacketQueue queue;
  BufDescPtr queued = buf_desc_alloc(1);
  queued->dwLength = 1;
  const buf_desc* const sentinel = queued.get();
  queue.PushBack(std::move(queued));

  if (ip_frag(queue, packet.get(), mtu) != 0) {
    FUZZ_CHECK(std::vector<uint8_t>(packet->pData, packet->pData + packet->dwLength) == bytes);
    FUZZ_CHECK(queue.Size() == 1 && queue.Front() == sentinel);
    return 0;
  }
  const size_t h = (bytes[0] & 0x0F) * 4u;
  const bool goodSum = ChecksumGood(bytes.data(), h);
  const uint16_t flagsOffset = wire::GetU16BE(&bytes[6]);
  const uint32_t start = (flagsOffset & 0x1FFF) * 8u;
  const bool moreAfter = (flagsOffset & 0x2000) != 0;

  std::vector<BufDescPtr> pieces;
  while (queue.Size() > 1) pieces.push_back(queue.PopFront());
  FUZZ_CHECK(queue.Front() == sentinel && !pieces.empty());
  std::map<uint32_t, std::pair<const uint8_t*, uint32_t>> byOffset;
  bool sawLast = false;
  for (const buf_desc* piece : [&] {
         std::vector<const buf_desc*> all{packet.get()};
         for (const BufDescPtr& p : pieces) all.push_back(p.get());
         return all;
       }()) {
    FUZZ_CHECK(piece->dwLength <= mtu && piece->dwLength > h);
    const uint8_t* p = piece->pData;
    FUZZ_CHECK(std::memcmp(p, bytes.data(), 2) == 0 && wire::GetU16BE(p + 2) == piece->dwLength);
    if (goodSum) FUZZ_CHECK(ChecksumGood(p, h));
    const uint16_t fo = wire::GetU16BE(p + 6);
    FUZZ_CHECK((fo & 0x4000) == 0);
    const uint32_t offset = (fo & 0x1FFF) * 8u;
    FUZZ_CHECK(byOffset.emplace(offset, std::make_pair(p + h, piece->dwLength - static_cast<uint32_t>(h))).second);
    if ((fo & 0x2000) == 0) sawLast = true;
  }
  FUZZ_CHECK(sawLast != moreAfter);
  std::vector<uint8_t> joined;
  FUZZ_CHECK(byOffset.begin()->first == start);
  for (const auto& [offset, payload] : byOffset) {
    FUZZ_CHECK(offset == start + joined.size());
    joined.insert(joined.end(), payload.first, payload.first + payload.second);
  }
  FUZZ_CHECK(std::equal(joined.begin(), joined.end(), bytes.begin() + h, bytes.end()));
  return 0;
}
