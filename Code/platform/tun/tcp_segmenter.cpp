/*
 * Splits one IPv4 TCP packet into segments that each carry at most a given number of payload
 * bytes, and fills in checksums whose field already holds a pseudo-header sum. Start checks the
 * packet and records where its headers and payload lie. Each Next copies the shared headers and
 * the next payload slice into the caller's buffer, then rewrites total length, identification,
 * sequence number, flags and both checksums. NextLength gives the buffer size the next call needs,
 * and the state is cleared after the last segment or when Start fails.
 */
#include "platform/tun/tcp_segmenter.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/net/internet_checksum.h"
#include "platform/net/ipv4_header.h"
#include "platform/tun/tcp_ipv4_fields.h"

namespace platform::tun {
namespace {

using net::ChecksumAdd;
using net::ChecksumFinish;
using namespace tcp_ipv4;
namespace ipv4 = net::ipv4;


// A checksum stored as it was summed: in host order.
void StoreChecksum(uint8_t* p, uint16_t checksum) { std::memcpy(p, &checksum, 2); }

}  // namespace

bool CompleteChecksum(std::span<uint8_t> packet, size_t start, size_t offset) {
  // The two-byte field at start + offset must lie inside the packet; otherwise nothing is written
  // and false is returned.
  if (start > packet.size() || offset > packet.size() - start || packet.size() - start - offset < 2) return false;
  // The field holds the pseudo-header's sum; the sum over it and the rest
  // is the checksum. Zero goes out as its other form, as the kernel does.
  const uint16_t checksum = ChecksumFinish(ChecksumAdd(packet.subspan(start), 0));
  StoreChecksum(packet.data() + start + offset, checksum == 0 ? 0xFFFF : checksum);
  return true;
}

bool TcpSegmenter::Start(std::span<const uint8_t> packet, size_t segmentSize) {
  // Cleared first, so a packet that Start rejects leaves no segment pending.
  Clear();
  const uint8_t* ip = packet.data();
  if (segmentSize == 0 || packet.size() < ipv4::kHeaderLength || (ip[0] >> 4) != 4) return false;
  const size_t ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
  if (ipHeader < ipv4::kHeaderLength || GetU16BE(ip + ipv4::kTotalLengthAt) != packet.size()) return false;
  // The mask 0x3FFF keeps the more-fragments bit and the fragment offset, so only unfragmented
  // packets pass; the don't-fragment bit may be set.
  if (ip[ipv4::kProtocolAt] != ipv4::kProtocolTcp || (GetU16BE(ip + ipv4::kFlagsAt) & 0x3FFF) != 0) return false;
  if (packet.size() < ipHeader + kTcpMinHeader) return false;
  const size_t tcpHeader = static_cast<size_t>(ip[ipHeader + kTcpDataOffset] >> 4) * 4;
  if (tcpHeader < kTcpMinHeader || packet.size() < ipHeader + tcpHeader) return false;
  packet_ = packet;
  ipHeader_ = ipHeader;
  headers_ = ipHeader + tcpHeader;
  segmentSize_ = segmentSize;
  index_ = 0;
  offset_ = headers_;
  payloadEnd_ = packet.size();
  // A packet of headers alone is one segment of no payload.
  if (offset_ == payloadEnd_) ++payloadEnd_;
  return true;
}

size_t TcpSegmenter::NextLength() const {
  if (!Pending()) return 0;
  // This is the payload left after offset_, capped at segmentSize_; the inner min makes it 0 for a
  // header-only packet. Example: a 1500-byte packet with 40 header bytes and a segment size of
  // 1000 gives 1040, then 500.
  return headers_ + std::min(segmentSize_, packet_.size() - std::min(offset_, packet_.size()));
}

size_t TcpSegmenter::Next(std::span<uint8_t> out) {
  const size_t length = NextLength();
  if (length == 0 || out.size() < length) return 0;
  const size_t payload = length - headers_;
  // The max of 1 counts a header-only segment as one step, matching the advance at the end.
  const bool last = offset_ + std::max<size_t>(payload, 1) >= payloadEnd_;
  uint8_t* ip = out.data();
  std::memcpy(ip, packet_.data(), headers_);
  std::memcpy(ip + headers_, packet_.data() + offset_, payload);

  PutU16BE(ip + ipv4::kTotalLengthAt, static_cast<uint16_t>(length));
  // Each segment gets the original identification plus its index, wrapping at 16 bits.
  PutU16BE(ip + ipv4::kIdentAt, static_cast<uint16_t>(GetU16BE(packet_.data() + ipv4::kIdentAt) + index_));
  PutU16BE(ip + ipv4::kChecksumAt, 0);
  StoreChecksum(ip + ipv4::kChecksumAt, ChecksumFinish(ChecksumAdd({ip, ipHeader_}, 0)));

  uint8_t* tcp = ip + ipHeader_;
  // The sequence number moves on by the payload bytes sent before this segment, modulo 2^32. In
  // the example, the second segment gets the original plus 1000.
  PutU32BE(tcp + kTcpSequence,
         GetU32BE(packet_.data() + ipHeader_ + kTcpSequence) + static_cast<uint32_t>(offset_ - headers_));
  // FIN and PSH stay only on the last segment, and CWR only on the first.
  if (!last) tcp[kTcpFlags] &= static_cast<uint8_t>(~(kTcpFin | kTcpPsh));
  if (index_ != 0) tcp[kTcpFlags] &= static_cast<uint8_t>(~kTcpCwr);
  PutU16BE(tcp + kTcpChecksum, 0);
  const size_t tcpLength = length - ipHeader_;
  const uint8_t pseudo[4] = {0, ipv4::kProtocolTcp, static_cast<uint8_t>(tcpLength >> 8),
                             static_cast<uint8_t>(tcpLength)};
  // The pseudo-header is the source and destination addresses (8 bytes from kSourceAt), a zero
  // byte, the protocol and the TCP length. The TCP header and payload follow, with the checksum
  // field zeroed.
  uint64_t sum = ChecksumAdd({ip + ipv4::kSourceAt, 8}, 0);
  sum = ChecksumAdd(pseudo, sum);
  sum = ChecksumAdd({tcp, tcpLength}, sum);
  StoreChecksum(tcp + kTcpChecksum, ChecksumFinish(sum));

  offset_ += std::max<size_t>(payload, 1);
  ++index_;
  if (!Pending()) Clear();
  return length;
}

}  // namespace platform::tun
