// The security rules of every fetch from the gateway, the web control's and
// the updater's alike; each request builder keeps only what is its own
// (headers, agent name, how many redirects it follows).
//
//   - Certificates: each kind of fetch names the errors a certificate may
//     have and still pass (an untrusted authority, another name, a date);
//     a certificate that passed only so must be the very one the tunnel
//     service stored for that gateway, when it stored one: what comes from
//     here may be run or registered as root.
//   - Redirects keep the scheme of the request they answer: a fetch begun
//     over TLS never goes on over plain HTTP.
//   - Time limits: a connection within 30 s (one more try after 1 s); no
//     byte for 30 s fails, and so does less than 1 KiB a second over each
//     30 s from the start: a server that trickles holds nobody for long.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/http_session.h"
#include "platform/http/url.h"
#include "platform/sync/event.h"

// The certificate errors that pass: on the portal's downloads (the list,
// the installer) an untrusted authority, another name or a date; on an
// update's files an untrusted authority or another name.
inline constexpr uint32_t PORTAL_CERT_EXCEPTIONS = platform::http::SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                                   platform::http::SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                                   platform::http::SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
inline constexpr uint32_t UPDATE_FILE_CERT_EXCEPTIONS =
    platform::http::SECURITY_FLAG_IGNORE_UNKNOWN_CA | platform::http::SECURITY_FLAG_IGNORE_CERT_CN_INVALID;

inline constexpr int GATEWAY_CONNECT_TIMEOUT_MS = 30000;
inline constexpr int GATEWAY_CONNECT_RETRIES = 1;
inline constexpr int GATEWAY_CONNECT_BACKOFF_MS = 1000;
inline constexpr int GATEWAY_STALL_LIMIT_MS = 30000;
inline constexpr int GATEWAY_MIN_BYTES_PER_SECOND = 1024;

// What a caller may change about a fetch; the defaults are the system's.
struct GatewayFetchOptions {
  const platform::Event* cancel = nullptr;  // manual reset; ends the transfer within a second
  int stallLimitMs = GATEWAY_STALL_LIMIT_MS;  // the span of the stall and minimum-rate limits
  int connectTimeoutMs = GATEWAY_CONNECT_TIMEOUT_MS;
};

// The session of a fetch: the system's trusted authorities and the time
// limits above.
platform::http::SessionOptions GatewaySessionOptions(const GatewayFetchOptions& options);

// A GET of url with no headers yet, passing the certificate errors
// certExceptions names and holding a certificate that passed only by them
// to the one stored for that gateway.
platform::http::Request GatewayRequest(const platform::http::Url& url, uint32_t certExceptions);

// Where a redirect answer to a request for from leads: nullopt for no
// Location, one that does not split, or one on another scheme.
std::optional<platform::http::Url> GatewayRedirect(const platform::http::Url& from, std::string_view location);
