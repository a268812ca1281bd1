// What an attacker on the path sees: the UDP datagrams from one port that
// cross an interface, either way, captured with a packet socket (root) in
// the namespace of the thread that makes it. Each datagram is kept as its
// UDP payload, in the order seen.
#pragma once

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vqtest {

class UdpWireCapture {
 public:
  UdpWireCapture(const std::string& ifname, uint16_t fromPort) : fromPort_(fromPort) {
    const unsigned index = ::if_nametoindex(ifname.c_str());
    // Every protocol: a socket of one protocol sees only what comes in.
    fd_.reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    if (index == 0 || !fd_.valid()) return;
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(index);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) fd_.reset();
  }

  bool ok() const { return fd_.valid(); }

  // The datagrams captured since the last call.
  std::vector<std::vector<uint8_t>> Take() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> packet(65536);
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) return out;
      if (from.sll_protocol != htons(ETH_P_IP)) continue;
      const size_t length = static_cast<size_t>(n);
      if (length < sizeof(iphdr)) continue;
      iphdr ip{};
      std::memcpy(&ip, packet.data(), sizeof ip);
      const size_t ipLength = ip.ihl * 4u;
      if (ip.version != 4 || ip.protocol != IPPROTO_UDP || length < ipLength + sizeof(udphdr)) continue;
      udphdr udp{};
      std::memcpy(&udp, packet.data() + ipLength, sizeof udp);
      const size_t udpLength = ntohs(udp.len);
      if (ntohs(udp.source) != fromPort_ || udpLength < sizeof udp || ipLength + udpLength > length) continue;
      out.emplace_back(packet.begin() + static_cast<ptrdiff_t>(ipLength + sizeof udp),
                       packet.begin() + static_cast<ptrdiff_t>(ipLength + udpLength));
    }
  }

 private:
  platform::UniqueFd fd_;
  uint16_t fromPort_;
};

}  // namespace vqtest
