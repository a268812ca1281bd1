#include "Wendle/gateway_fetch.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "support/cryptoapi.h"
#include "support/log.h"
#include "support/server_cert_file.h"

namespace {

namespace http = platform::http;

// The certificate the tunnel service stored for the gateway at peer, when
// it stored one, is the only one that passes there.
// The store is kept by IPv4 address: at any other address (bar an IPv4
// one written as IPv6) an untrusted certificate cannot be vouched for and
// does not pass.
bool SameAsStored(const sockaddr_storage& peer, std::span<const uint8_t> der) {
  uint32_t address = 0;
  if (peer.ss_family == AF_INET) {
    address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr;
  } else if (const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
             peer.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    std::memcpy(&address, &v6.sin6_addr.s6_addr[12], sizeof(address));
  } else {
    LogPrint(LOG_ERR, "Untrusted server certificate at an address without stored certificates\n");
    return false;
  }
  std::vector<uint8_t> stored;
  const int found = ReadStoredServerCert(address, stored);
  if (found == 0) return true;
  if (found > 0 && stored.size() == der.size() && std::equal(der.begin(), der.end(), stored.begin())) return true;
  LogPrint(LOG_ERR, "Suspicious Man-in-Milldle attack: Not the same server certificate\n");
  return false;
}

}  // namespace

http::SessionOptions GatewaySessionOptions(const GatewayFetchOptions& options) {
  http::SessionOptions session;
  session.connectTimeoutMs = options.connectTimeoutMs;
  session.connectRetries = GATEWAY_CONNECT_RETRIES;
  session.connectBackoffMs = GATEWAY_CONNECT_BACKOFF_MS;
  session.stallLimitMs = options.stallLimitMs;
  session.minBytesPerSecond = GATEWAY_MIN_BYTES_PER_SECOND;
  session.cancel = options.cancel;
  session.trust = cryptoapi_load_system_stores();
  return session;
}

http::Request GatewayRequest(const http::Url& url, uint32_t certExceptions) {
  http::Request request;
  request.url = url;
  request.ignoreCertErrors = certExceptions;
  request.untrustedCert = SameAsStored;
  return request;
}

std::optional<http::Url> GatewayRedirect(const http::Url& from, std::string_view location) {
  std::optional<http::Url> next = http::ResolveLocation(from, location);
  if (!next || next->scheme != from.scheme) return std::nullopt;
  return next;
}
