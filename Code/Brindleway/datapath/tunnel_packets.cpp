/*
 * Builds and recognises the tunnel's control packets, which are IPv4 datagrams whose source and
 * destination addresses are both zero. build_keepalive writes an ICMP echo request, in the long
 * form from protocol version 2.1 on, and build_disconnect_udp writes a UDP logout.
 * classify_tunnel_packet returns 0 for ordinary traffic and refreshes ctx.lastTrafficMs. A
 * keep-alive may store the gateway's host-check digest, and a disconnect notice posts an error
 * code.
 */
#include "Brindleway/datapath/tunnel_packets.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Brindleway/common/protocol_version.h"
#include "platform/net/internet_checksum.h"
#include "platform/net/ipv4_header.h"
#include "support/log.h"
#include "support/wire.h"

namespace brindleway {
namespace {

namespace ipv4 = platform::net::ipv4;

constexpr uint8_t kTtl = 32;
constexpr uint8_t kIcmpEchoRequest = 8;
// Offsets inside a control packet, behind its IPv4 header.
constexpr size_t kOffsetValue = 28;
// 28 is the 20-byte IPv4 header plus the 8-byte ICMP or UDP header; the field there holds a notice
// code or the start of a digest.
constexpr size_t kOffsetReason = 32;
constexpr size_t kDigestLength = 16;
// What each kind of packet must hold before its fields are read.
constexpr size_t kNoticeLength = kOffsetReason + 4;
// That gives 36 and 44 bytes: a notice ends with its 4-byte reason, and a digest keep-alive ends
// with its 16-byte digest.
constexpr size_t kDigestKeepAliveLength = kOffsetValue + kDigestLength;

// Zero goes out as its other form, 0xFFFF.
uint16_t NonZero(uint16_t checksum) { return checksum == 0 ? 0xFFFF : checksum; }

void PutIdent(uint8_t* p, uint16_t ident) { std::memcpy(p, &ident, 2); }

// The common 20-byte header, checksum included.
void WriteIpHeader(uint8_t* p, uint16_t totalLength, uint8_t protocol, uint16_t ident) {
  std::memset(p, 0, ipv4::kHeaderLength);
  p[0] = 0x45;
  wire::PutU16BE(p + ipv4::kTotalLengthAt, totalLength);
  PutIdent(p + ipv4::kIdentAt, ident);
  p[ipv4::kTtlAt] = kTtl;
  p[ipv4::kProtocolAt] = protocol;
  ipv4::SetHeaderChecksum(p);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

// count is in 16-bit words, so a count of 12 sums 24 bytes.
uint16_t ip_checksum(const uint8_t* words, size_t count) {
  return NonZero(platform::net::ChecksumFinish(platform::net::ChecksumAdd({words, 2 * count}, 0)));
}

uint16_t udp_checksum(uint32_t source, uint32_t destination, const uint8_t* udp, size_t length) {
  // The pseudo-header holds both addresses as they lie in memory, a zero byte, the protocol and
  // the UDP length in big-endian order. It is summed before the UDP bytes.
  uint8_t pseudo[12] = {};
  std::memcpy(pseudo, &source, 4);
  std::memcpy(pseudo + 4, &destination, 4);
  pseudo[9] = ipv4::kProtocolUdp;
  wire::PutU16BE(pseudo + 10, static_cast<uint16_t>(length));
  const uint16_t stored =
      platform::net::ChecksumFinish(platform::net::ChecksumAdd({udp, length}, platform::net::ChecksumAdd(pseudo, 0)));
  // The finished sum is read back as big-endian so that the caller's PutU16BE lays down the same
  // two bytes the sum produced.
  uint8_t bytes[2];
  std::memcpy(bytes, &stored, 2);
  return NonZero(wire::GetU16BE(bytes));
}

uint16_t TunnelPacketIdent() {
  // The ident is the low two bytes of the process id, low byte first: pid 0x1234 gives the bytes
  // 34 12, and PutIdent copies them to the header in that order.
  const auto pid = static_cast<uint32_t>(::getpid());
  const uint8_t bytes[2] = {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8)};
  uint16_t ident = 0;
  std::memcpy(&ident, bytes, 2);
  return ident;
}

int build_keepalive(uint8_t* buffer, uint32_t& length) {
  return build_keepalive(buffer, length, g_btProtocolVersion.load(std::memory_order_relaxed), TunnelPacketIdent());
}

int build_keepalive(uint8_t* buffer, uint32_t& length, uint8_t version, uint16_t ident) {
  const int major = version >> 4;
  const int minor = version & 0x0F;
  // For example, version 0x21 is major 2, minor 1 and gets the long form with room for a digest;
  // 0x20 and 0x1F get the short form.
  const bool withDigest = major >= 3 || (major == 2 && minor != 0);
  const uint32_t size = withDigest ? TUN_KEEPALIVE_LONG_LENGTH : TUN_KEEPALIVE_SHORT_LENGTH;
  // length is the buffer's capacity on entry and the written size on return. A null or short
  // buffer returns -1 with nothing written.
  if (buffer == nullptr || length < size) return -1;
  std::memset(buffer, 0, size);
  WriteIpHeader(buffer, static_cast<uint16_t>(size), ipv4::kProtocolIcmp, ident);
  uint8_t* icmp = buffer + ipv4::kHeaderLength;
  icmp[0] = kIcmpEchoRequest;
  PutIdent(icmp + 4, ident);
  // The sum covers only the ICMP part, and its checksum field is still zero from the memset.
  const uint16_t checksum = ip_checksum(icmp, (size - ipv4::kHeaderLength) / 2);
  std::memcpy(icmp + 2, &checksum, 2);
  length = size;
  return 0;
}

int build_disconnect_udp(uint8_t* buffer, uint32_t& length) {
  return build_disconnect_udp(buffer, length, TunnelPacketIdent());
}

int build_disconnect_udp(uint8_t* buffer, uint32_t& length, uint16_t ident) {
  if (buffer == nullptr || length < TUN_DISCONNECT_LENGTH) return -1;
  std::memset(buffer, 0, TUN_DISCONNECT_LENGTH);
  WriteIpHeader(buffer, static_cast<uint16_t>(TUN_DISCONNECT_LENGTH), ipv4::kProtocolUdp, ident);
  uint8_t* udp = buffer + ipv4::kHeaderLength;
  const uint32_t udpLength = TUN_DISCONNECT_LENGTH - ipv4::kHeaderLength;
  wire::PutU16BE(udp + 4, static_cast<uint16_t>(udpLength));
  wire::PutU32BE(buffer + kOffsetValue, TUN_DISCONNECT_LOGOUT);
  // The checksum is taken last, over the finished UDP part, with the same zero addresses the
  // header carries.
  wire::PutU16BE(udp + 6, udp_checksum(0, 0, udp, udpLength));
  length = TUN_DISCONNECT_LENGTH;
  return 0;
}

int DisconnectReasonCode(uint32_t reason) {
  // Several gateway reasons share one client code, and any unlisted reason gives -1.
  switch (reason) {
    case 1:
    case 6:
    case 7:
    case 8:
      return VQ_ERR_SERVER_DISCONNECT;
    case 2:
      return VQ_ERR_SERVER_TIMEOUT;
    case 3:
      return VQ_ERR_SERVER_CONFIG;
    case 4:
      return static_cast<int>(VQ_ERR_LOGGED_IN_ELSEWHERE);
    case 5:
      return static_cast<int>(VQ_ERR_FORCED_OFF);
    case 9:
      return VQ_ERR_CONNECTION_TIMEOUT;
    default:
      return -1;
  }
}

int classify_tunnel_packet(const uint8_t* packet, size_t length, DataPathContext& ctx) {
  if (packet == nullptr || length < ipv4::kHeaderLength) return 1;
  // A non-zero source or destination address means ordinary traffic, which only refreshes the
  // traffic time.
  if (!AllZero(packet + ipv4::kSourceAt, 4) || !AllZero(packet + ipv4::kDestinationAt, 4)) {
    ctx.lastTrafficMs.store(ctx.NowMs(), std::memory_order_relaxed);
    return 0;
  }
  const uint8_t protocol = packet[ipv4::kProtocolAt];
  if (protocol == ipv4::kProtocolIcmp) {
    LogPrint(LOG_DEBUG, "RECV keepalive message\n");
    ctx.lastTrafficMs.store(ctx.NowMs(), std::memory_order_relaxed);
    const uint8_t version = g_btProtocolVersion.load(std::memory_order_relaxed);
    // Compared as text, as the gateways announce it.
    const std::string text = std::to_string(version >> 4) + "." + std::to_string(version & 0x0F);
    // A version below 2.1, such as 2.0, or a keep-alive shorter than 44 bytes returns here with
    // the traffic time already refreshed and no digest read.
    if (text.compare("2.1") < 0) return 1;
    if (length < kDigestKeepAliveLength) return 1;
    LogPrint(LOG_DEBUG, "RECV MD5 by keepalive message\n");
    HostCheckDigestSlot::Digest digest{};
    std::memcpy(digest.data(), packet + kOffsetValue, kDigestLength);
    ctx.hostCheckDigest.Set(digest);
    ctx.Post(WM_CHANNEL_HOST_CHECK, 1);
    return 1;
  }
  if (protocol == ipv4::kProtocolUdp) {
    // A UDP packet that is too short, or that is not a notice, returns 0 like ordinary traffic but
    // leaves the traffic time alone.
    if (length < kNoticeLength) return 0;
    const uint8_t* udp = packet + ipv4::kHeaderLength;
    if (wire::GetU16BE(udp) != 0 || wire::GetU16BE(udp + 2) != 0 ||
        wire::GetU32BE(packet + kOffsetValue) != TUN_DISCONNECT_NOTICE) {
      return 0;
    }
    LogPrint(LOG_DEBUG, "RECV disconnect message\n");
    const int code = DisconnectReasonCode(wire::GetU32BE(packet + kOffsetReason));
    LogPrint(LOG_DEBUG, "RECV dwErrorCode = %d!! \n", code);
    ctx.Post(WM_CHANNEL_ERROR, static_cast<uint32_t>(code));
    return 1;
  }
  return 1;
}

}  // namespace brindleway
