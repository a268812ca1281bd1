// Gateway proximity detection against echoes the fuzzer writes: up to four
// loopback gateways each answer a probe with zero to three datagrams of
// any bytes and length (past the read buffer too), from its own address or
// another gateway's. The detection ends in its time (no hang), the list
// comes out as a reordering of the list that went in, and the hand-over
// gives the detected order for that list and the received order for
// another.
//
// Input: byte 0 the number of gateways, then a byte per gateway (bits 0-1
// its replies, bits 2-3 whose address they leave from), the rest the
// echoes' bytes (byte 0 of each reply its length).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <thread>

#include "Brindleway/hostcheck/proximity.h"
#include "fuzz_common.h"
#include "platform/sync/event.h"
#include "support/wire.h"

namespace {

using namespace brindleway;

struct Gateway {
  platform::UniqueFd socket;
  uint16_t port = 0;
  int replies = 0;
  size_t from = 0;
};

platform::UniqueFd Bind(uint32_t address, uint16_t& port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  FUZZ_CHECK(fd.valid());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  FUZZ_CHECK(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  socklen_t length = sizeof a;
  FUZZ_CHECK(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) == 0);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const size_t count = 1 + in.U8() % 4;
  std::vector<Gateway> gateways(count);
  std::vector<PreferredGateway> list;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t how = in.U8();
    gateways[i].replies = how & 3;
    gateways[i].from = ((how >> 2) & 3) % count;
    const uint32_t address = htonl(0x7F000002 + static_cast<uint32_t>(i));
    gateways[i].socket = Bind(address, gateways[i].port);
    PreferredGateway e{};
    std::memcpy(e.data(), &address, 4);
    wire::PutU32BE(e.data() + 4, 443);
    wire::PutU32BE(e.data() + 8, gateways[i].port);
    list.push_back(e);
  }
  const std::string echoes = in.Rest();

  platform::Event stop(platform::Event::Reset::Manual);
  std::thread responder([&] {
    size_t next = 0;
    std::vector<pollfd> fds;
    for (const Gateway& g : gateways) fds.push_back({g.socket.get(), POLLIN, 0});
    fds.push_back({stop.Fd(), POLLIN, 0});
    while (::poll(fds.data(), fds.size(), 1000) >= 0 && (fds.back().revents & POLLIN) == 0) {
      for (size_t i = 0; i < gateways.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        char probe[64];
        sockaddr_in to{};
        socklen_t length = sizeof to;
        if (::recvfrom(fds[i].fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&to), &length) < 0) continue;
        for (int r = 0; r < gateways[i].replies; ++r) {
          const size_t n = next < echoes.size() ? static_cast<uint8_t>(echoes[next]) * 2 : 0;
          const std::string reply = next < echoes.size() ? echoes.substr(next + 1, n) : std::string();
          next += 1 + n;
          ::sendto(gateways[gateways[i].from].socket.get(), reply.data(), reply.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      }
    }
  });

  static const ProximityTiming timing{.roundLimitMs = 30, .receiveWaitMs = 10};
  CProximityList detection(platform::SystemClock(), timing);
  FUZZ_CHECK(detection.SetList(list) && detection.StartDetection());
  const int64_t start = platform::SystemClock().NowMs();
  while (!detection.IsIdle()) {
    // Five rounds of at most a round's limit and a receive wait each.
    FUZZ_CHECK(platform::SystemClock().NowMs() - start < 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.Set();
  responder.join();

  std::vector<PreferredGateway> after;
  PreferredGateway e{};
  for (size_t i = 0; detection.GetAt(i, e) == 0; ++i) after.push_back(e);
  FUZZ_CHECK(std::is_permutation(after.begin(), after.end(), list.begin(), list.end()));
  const std::vector<ProximityEntry> handed = detection.HandOver(list);
  FUZZ_CHECK(handed.size() == after.size());
  for (size_t i = 0; i < after.size(); ++i) FUZZ_CHECK(std::memcmp(&handed[i].address, after[i].data(), 4) == 0);
  std::vector<PreferredGateway> other = list;
  other.push_back(PreferredGateway{});
  const std::vector<ProximityEntry> asReceived = detection.HandOver(other);
  FUZZ_CHECK(asReceived.size() == other.size());
  for (size_t i = 0; i < other.size(); ++i) FUZZ_CHECK(std::memcmp(&asReceived[i].address, other[i].data(), 4) == 0);
  return 0;
}
