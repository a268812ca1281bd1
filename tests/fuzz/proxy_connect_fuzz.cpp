// The proxy's answer to CONNECT, over a real socket: the exchange ends
// (no hang) with one of its results; the request went out whole; a way
// opened only for a 2xx status line; and not one byte after the answer's
// blank line was taken from the socket, as the TLS handshake follows.
//
// Input: the proxy's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Brindleway/common/constants.h"
#include "Brindleway/control/proxy_connect.h"
#include "Brindleway/control/socket_wait.h"
#include "fuzz_common.h"
#include "platform/unique_fd.h"

namespace {

std::string Drain(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64 * 1024));
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0);
  platform::UniqueFd client(fds[0]);
  platform::UniqueFd proxy(fds[1]);
  FUZZ_CHECK(::send(proxy.get(), answer.data(), answer.size(), 0) == static_cast<ssize_t>(answer.size()));
  ::shutdown(proxy.get(), SHUT_WR);

  const int result = brindleway::ProxyConnect(client.get(), "gw.example", 443, brindleway::SocketDeadline(5000));
  FUZZ_CHECK(Drain(proxy.get()) == *brindleway::BuildProxyConnectRequest("gw.example", 443));
  const std::string left = Drain(client.get());
  FUZZ_CHECK(left.size() <= answer.size());
  const std::string taken = answer.substr(0, answer.size() - left.size());
  FUZZ_CHECK(taken.size() <= brindleway::kMaxProxyReplyBytes);
  if (result == 0) {
    const int status = brindleway::ParseProxyStatus(taken);
    FUZZ_CHECK(status >= 200 && status <= 299);
  } else {
    FUZZ_CHECK(result == brindleway::VQ_ERR_RECEIVE || result == brindleway::VQ_ERR_SSL_CONNECT);
  }
  const bool ended = (taken.size() >= 4 && taken.compare(taken.size() - 4, 4, "\r\n\r\n") == 0) ||
                     (taken.size() >= 2 && taken.compare(taken.size() - 2, 2, "\n\n") == 0);
  // Whatever the result, reading stopped at the first blank line or before.
  if (ended) {
    const size_t lf = taken.find("\n\n");
    const size_t crlf = taken.find("\r\n\r\n");
    FUZZ_CHECK((lf == std::string::npos || lf + 2 == taken.size()) && (crlf == std::string::npos || crlf + 4 == taken.size()));
  }
  if (result == 0) FUZZ_CHECK(ended);
  return 0;
}
