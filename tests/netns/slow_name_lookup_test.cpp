// A gateway name whose lookup hangs must not hold up the window: the client
// answers the tunnel service's preferred-gateway report by looking up the
// name of the gateway in use, while the user disconnects; and a client that
// exits while its connect looks the name up takes no hand-over meanwhile.
//
// The test runs in a child process with a mount and network namespace of
// its own: /etc/resolv.conf there names a DNS server on 127.0.0.1 that the
// test plays, holding the answer back until told. The rest is the client
// in-process (headless host, its own preferred-gateway list, a saved
// connection with proximity detection) and the tunnel service's own report
// sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_constants.h"
#include "client/app/main_window.h"
#include "client/connect_fixture.h"
#include "client/store/process_store.h"
#include "common/eventually.h"
#include "common/netns_guard.h"
#include "platform/pipe/pipe.h"
#include "platform/sync/event.h"
#include "platform/win32/win32_error.h"
#include "support/web_pipe.h"

namespace {

using namespace vqtest;
using Bytes = std::vector<uint8_t>;

constexpr char kGatewayName[] = "gw.slow.test";
constexpr char kGatewayAddress[] = "10.0.0.9";
constexpr char kOffered[] = "10.0.0.2";
// Answered at the latest then, so that a client that waits for the answer
// still ends.
constexpr auto kHeldAnswer = std::chrono::seconds(20);

// A DNS server on 127.0.0.1:53 that answers every A query with
// kGatewayAddress, but only once released (or after kHeldAnswer).
class HeldDnsServer {
 public:
  bool Start() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~HeldDnsServer() {
    Release();
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  void Release() { release_.Set(); }
  bool Asked() const { return asked_.IsSet(); }
  bool Answered() const { return answered_; }

 private:
  void Serve() {
    for (;;) {
      uint8_t q[512];
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 12) return;  // shut down
      asked_.Set();
      release_.Wait(static_cast<int>(std::chrono::milliseconds(kHeldAnswer).count()));
      // Header with the query's id, a response without error, the
      // question as asked, one answer pointing back at its name.
      Bytes r(q, q + n);
      r[2] = 0x81;
      r[3] = 0x80;
      r[6] = 0;
      r[7] = 1;
      r[8] = r[9] = r[10] = r[11] = 0;
      const Bytes answer = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      r.insert(r.end(), answer.begin(), answer.end());
      in_addr address{};
      ::inet_pton(AF_INET, kGatewayAddress, &address);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
      r.insert(r.end(), bytes, bytes + 4);
      answered_ = true;
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }

  int fd_ = -1;
  std::thread thread_;
  platform::Event asked_{platform::Event::Reset::Manual};
  platform::Event release_{platform::Event::Reset::Manual};
  std::atomic<bool> answered_{false};
};

// This process's own view of the network and of /etc/resolv.conf: the
// loopback up, the resolver asking 127.0.0.1. "" or what failed.
std::string OwnResolver(const std::string& resolvConf) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "unshare: " + std::string(std::strerror(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
  WriteFileBytes(resolvConf, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  if (::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return "bind resolv.conf: " + std::string(std::strerror(errno));
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                  ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) ::close(s);
  return up ? "" : "loopback up";
}

// One preferred gateway as the channel set-up reports it.
Bytes Offer(const char* dotted) {
  Bytes data(brindleway::kPreferServerSize, 0);
  in_addr a{};
  ::inet_pton(AF_INET, dotted, &a);
  const uint32_t port = htonl(443);
  std::memcpy(&data[0], &a.s_addr, 4);
  std::memcpy(&data[4], &port, 4);
  Bytes reply;
  brindleway::SendPreferServerToGui(data.data(), data.size(), &reply);
  return reply;
}

// The client in-process, with kGatewayName's connection, its resolver
// asking the held DNS server.
struct HeldLookupClient {
  ConnectRun run;
  HeldDnsServer dns;  // after run: gone before the client is

  // "" or what failed.
  std::string Start() {
    if (std::string why = OwnResolver(run.root.At("/resolv.conf")); !why.empty()) return why;
    if (!dns.Start()) return "DNS server on 127.0.0.1:53";
    run.Start();
    if (::testing::Test::HasFailure()) return "client start";
    run.SetConn(kGatewayName, 443, "demo", "pw");
    return "";
  }
};

// The child's body: "" when the Disconnect came back while the lookup was
// still unanswered, else what went wrong.
std::string DisconnectDuringTheLookup() {
  HeldLookupClient client;
  if (std::string why = client.Start(); !why.empty()) return why;
  ConnectRun& run = client.run;
  HeldDnsServer& dns = client.dns;
  if (client::LoadXmlConfig(client::g_xmlConfig) != 0) return "store";
  StoreAsCurrent(SavedLogin("demo", kGatewayName, "1"));
  if (::testing::Test::HasFailure()) return "saved connection";

  // The tunnel service offers a gateway: the client looks up the name of
  // the one in use, and the DNS server holds the answer (the sender has
  // given up waiting for the reply long before).
  std::thread service([] { Offer(kOffered); });
  std::string failure;
  if (!Eventually([&] { return dns.Asked(); })) failure = "the client never looked the gateway's name up";
  if (failure.empty()) {
    run.app.Window()->OnCommand(client::ID_DISCONNECT);
    if (dns.Answered()) failure = "Disconnect waited for the name lookup";
  }
  dns.Release();
  service.join();
  return failure;
}

// While Exit waits for the connect thread, which is looking the gateway's
// name up, the web control pipe must take no hand-over any more: a copy
// started then would hand its start to a client that is ending. "" when
// nobody served the pipe soon after Exit began.
std::string ExitDuringTheConnectsLookup() {
  HeldLookupClient client;
  if (std::string why = client.Start(); !why.empty()) return why;
  ConnectRun& run = client.run;
  HeldDnsServer& dns = client.dns;
  if (run.app.Launcher().StartConnect() != 0) return "connect";
  if (!Eventually([&] { return dns.Asked(); })) return "the connect never looked the gateway's name up";

  std::atomic<bool> tookHandOvers{true};
  std::thread copy([&] {
    tookHandOvers = !Eventually(
        [] {
          platform::pipe::PipeConnection connection;
          return platform::pipe::Connect(kWendlePipeName, connection, 0) == platform::ERROR_FILE_NOT_FOUND;
        },
        std::chrono::seconds(5));
    dns.Release();
  });
  run.app.Window()->OnCommand(client::ID_EXIT);  // returns once the connect thread ended
  copy.join();
  return tookHandOvers ? "the web control pipe took hand-overs while Exit waited for the name lookup" : "";
}

// Runs body in a child process with a network and mount namespace of its
// own; its result comes back through a pipe.
void ExpectOkInOwnNamespaces(std::string (*body)()) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    std::string failure;
    try {
      failure = body();
    } catch (const std::exception& e) {
      failure = std::string("exception: ") + e.what();
    }
    const std::string report = failure.empty() ? "ok" : failure;
    if (::write(out[1], report.data(), report.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(report, "ok");
}

TEST(SlowNameLookup, DisconnectDoesNotWaitForTheGatewaysNameLookup) {
  VQ_NETNS_OR_SKIP();
  ExpectOkInOwnNamespaces(DisconnectDuringTheLookup);
}

TEST(SlowNameLookup, ExitDuringTheConnectsLookupTakesNoHandOver) {
  VQ_NETNS_OR_SKIP();
  ExpectOkInOwnNamespaces(ExitDuringTheConnectsLookup);
}

}  // namespace
