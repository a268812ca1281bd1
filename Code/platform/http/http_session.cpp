/*
 * Sends HTTP requests over one reused libcurl easy handle per Session, with TLS trust decided by
 * its own OpenSSL callbacks instead of libcurl's checks. Send resets the handle and fills the
 * Session's single Transfer record with the request, sink, options and response. Every libcurl
 * callback receives that record. SslCtxFunction also stores it in each new SSL_CTX under
 * SessionIndex, so the verify and client-certificate callbacks can reach it. The header, write and
 * progress callbacks collect headers and cookies, feed the body to the sink, and watch for cancel,
 * stall and crawl. After the perform, connection failures are retried, the record's request
 * pointers are cleared, and the outcome is mapped to one Error.
 */
#include "platform/http/http_session.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform::http {
namespace {

// ASCII case-insensitive equality; strings of different lengths never match, so no prefix passes.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Everything before the first colon, or the whole line when it has none.
std::string_view HeaderName(std::string_view line) { return line.substr(0, line.find(':')); }

// Leading spaces and tabs go, and trailing CR and LF go too, so a raw header line's value comes
// out without its line ending.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The kind of a verification error the request may ignore; 0 for the rest.
uint32_t IgnorableKind(int error) {
  // Each error maps to exactly one flag, so a request ignoring only
  // SECURITY_FLAG_IGNORE_UNKNOWN_CA still fails on X509_V_ERR_CERT_HAS_EXPIRED, whose kind is the
  // date flag.
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    default:
      return 0;
  }
}

// One ex-data slot for the whole process, made on the first call; the static's initialization runs
// once even under concurrent first calls.
int SessionIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Sessions made on several threads at once still call curl_global_init only once.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Session::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// Per-request state shared by every callback. It is reset at each Send, and its request, sink and
// response pointers are valid only while Send runs.
struct Session::Transfer {
  const Request* request = nullptr;
  const BodySink* sink = nullptr;
  SessionOptions* options = nullptr;
  CURL* curl = nullptr;
  Response* response = nullptr;
  bool newAnswer = true;  // the next header line starts an answer
  // Verification of the connection made for this request.
  uint32_t certErrors = 0;
  // Why VerifyCallback refused; when not empty, the result becomes Error::Tls with this text.
  std::string verifyFailure;
  bool clientCertFailed = false;
  // Stall, crawl and cancel watch.
  int64_t lastMoveMs = 0;
  // -1 so that the first progress report always counts as movement.
  curl_off_t lastBytes = -1;
  int64_t spanStartMs = 0;
  curl_off_t spanStartBytes = 0;
  bool stalled = false;
  bool crawled = false;  // stalled by the minimum rate
  bool cancelled = false;
  bool sinkRefused = false;
};

namespace {

// Found through the SSL's context, where SslCtxFunction stored the Transfer.
Session::Transfer* TransferOf(SSL* ssl) {
  return static_cast<Session::Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SessionIndex()));
}

bool NameMatches(X509* cert, const std::string& host) {
  if (host.find(':') != std::string::npos || std::all_of(host.begin(), host.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
      })) {
    return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
  }
  return X509_check_host(cert, host.data(), host.size(), 0, nullptr) == 1;
}

// Builds the peer's sockaddr from the IP text and port libcurl reports. It is false if either is
// missing or the text parses as neither family; the caller passes a zeroed peer.
bool PeerAddress(CURL* curl, sockaddr_storage& peer) {
  char* ip = nullptr;
  long port = 0;
  if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || ip == nullptr ||
      curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK) {
    return false;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
  if (::inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return true;
  }
  if (::inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return true;
  }
  return false;
}

// Called for each certificate of the chain. A 0 return fails the handshake, with the reason left
// in verifyFailure.
int VerifyCallback(int preverified, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Session::Transfer* t = ssl != nullptr ? TransferOf(ssl) : nullptr;
  // Without a Transfer there is no request to judge by, so the certificate is refused.
  if (t == nullptr || t->request == nullptr) return 0;
  const Request& request = *t->request;
  if (preverified == 0) {
    const int error = X509_STORE_CTX_get_error(store);
    const uint32_t kind = IgnorableKind(error);
    // An error passes only when its kind's bit is set in ignoreCertErrors. The bit is then kept in
    // certErrors and later reported as response.certErrors.
    if (kind == 0 || (request.ignoreCertErrors & kind) == 0) {
      t->verifyFailure = X509_verify_cert_error_string(error);
      return 0;
    }
    t->certErrors |= kind;
    return 1;
  }
  // Certificates above the leaf that passed, or passed by ignored errors, are accepted as they
  // are.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;

  // The leaf, after every check of the chain: the name, then the last word
  // on a certificate that passed only by ignored errors.
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  // This name check is the only one made, since libcurl's host check is switched off in Send.
  if (!NameMatches(leaf, request.url.host)) {
    if ((request.ignoreCertErrors & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) == 0) {
      t->verifyFailure = "certificate name does not match the host";
      return 0;
    }
    t->certErrors |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  }
  // The untrustedCert hook is consulted only when some error was ignored. It receives the peer
  // address and the leaf's DER, and its false refuses the connection.
  if (t->certErrors != 0 && request.untrustedCert) {
    // The library's own I/O layer stands between the socket and TLS: the
    // address comes from the transfer.
    sockaddr_storage peer{};
    if (!PeerAddress(t->curl, peer)) {
      t->verifyFailure = "no peer address";
      return 0;
    }
    // The first i2d_X509 call only measures. The second writes into der through out, which it
    // advances.
    const int derLength = i2d_X509(leaf, nullptr);
    if (derLength <= 0) return 0;
    std::vector<uint8_t> der(static_cast<size_t>(derLength));
    uint8_t* out = der.data();
    i2d_X509(leaf, &out);
    if (!request.untrustedCert(peer, der)) {
      t->verifyFailure = "server certificate refused";
      return 0;
    }
  }
  return 1;
}

// If the request has no chooser, the chooser declines, or it gives no cert or key, the handshake
// goes on without a client certificate. clientCertFailed then still makes Send report
// Error::ClientCert. On success, ownership of both passes to OpenSSL.
int ClientCertCallback(SSL* ssl, X509** x509, EVP_PKEY** pkey) {
  Session::Transfer* t = TransferOf(ssl);
  if (t == nullptr || t->request == nullptr) return 0;
  ClientCertificate chosen;
  if (!t->request->clientCert || !t->request->clientCert(chosen) || !chosen.cert || !chosen.key) {
    t->clientCertFailed = true;
    return 0;
  }
  *x509 = chosen.cert.release();
  *pkey = chosen.key.release();
  return 1;
}

// Runs when libcurl builds a context for a new connection. set1 shares the configured store with
// an added reference. Without one, a new empty store leaves no trusted root, so a chain passes
// only by ignored errors.
CURLcode SslCtxFunction(CURL*, void* sslCtx, void* userData) {
  auto* t = static_cast<Session::Transfer*>(userData);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
  if (t->options->trust) {
    SSL_CTX_set1_cert_store(ctx, t->options->trust.get());
  } else {
    SSL_CTX_set_cert_store(ctx, X509_STORE_new());
  }
  // A self-signed certificate's own signature is checked too: a broken one
  // never passes, whatever the request ignores.
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_CHECK_SS_SIGNATURE);
  // Binds this Transfer to the context for TransferOf; the per-connection results start empty.
  SSL_CTX_set_ex_data(ctx, SessionIndex(), t);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
  SSL_CTX_set_client_cert_cb(ctx, ClientCertCallback);
  t->certErrors = 0;
  t->verifyFailure.clear();
  return CURLE_OK;
}

// Called once per header line, status line and blank end line included. rawHeaders keeps only the
// last answer: after "HTTP/1.1 100 Continue" and its blank line, the final answer's lines replace
// it. Set-Cookie of every answer, interim ones too, goes to the store under the request's origin.
size_t HeaderFunction(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Session::Transfer*>(userData);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (t->newAnswer || line.substr(0, 5) == "HTTP/") {
    t->response->rawHeaders.clear();
    t->newAnswer = false;
  }
  t->response->rawHeaders.append(line);
  if (line == "\r\n" || line == "\n") t->newAnswer = true;
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && SameIgnoringCase(line.substr(0, colon), "Set-Cookie")) {
    t->options->cookies->TakeSetCookie(t->request->url.Origin(), Trim(line.substr(colon + 1)));
  }
  return n;
}

// Each body chunk goes to the sink with the status known so far, and an empty sink discards it.
// Returning a count other than n makes libcurl stop with CURLE_WRITE_ERROR; for an empty chunk, 1
// is that other count.
size_t WriteFunction(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Session::Transfer*>(userData);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->sink != nullptr && *t->sink && !(*t->sink)(status, std::string_view(data, n))) {
    t->sinkRefused = true;
    return n == 0 ? 1 : 0;
  }
  return n;
}

// A nonzero return aborts the transfer. Both checks use stallLimitMs as their span and count bytes
// both up and down.
int XferInfoFunction(void* userData, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  (void)dlTotal;
  (void)ulTotal;
  auto* t = static_cast<Session::Transfer*>(userData);
  if (t->options->cancel != nullptr && t->options->cancel->IsSet()) {
    t->cancelled = true;
    return 1;
  }
  const int64_t now = t->options->clock->NowMs();
  const curl_off_t bytes = dlNow + ulNow;
  const int64_t span = t->options->stallLimitMs;
  if (now - t->spanStartMs >= span) {
    // Example: 1000 bytes per second over a 30000 ms span needs 30000 bytes; 20000 bytes in that
    // span counts as a crawl.
    const curl_off_t least = static_cast<curl_off_t>(t->options->minBytesPerSecond) * span / 1000;
    if (bytes - t->spanStartBytes < least) {
      t->stalled = true;
      t->crawled = true;
      return 1;
    }
    t->spanStartMs = now;
    t->spanStartBytes = bytes;
  }
  if (bytes != t->lastBytes) {
    t->lastBytes = bytes;
    t->lastMoveMs = now;
    return 0;
  }
  // No byte moved for a whole span: a stall.
  if (now - t->lastMoveMs >= span) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Returns the first line whose name matches case-insensitively, with its value trimmed. The status
// line has no colon and is never matched. An absent header and an empty value both give an empty
// string.
std::string Response::Header(std::string_view name) const {
  std::string_view rest = rawHeaders;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameIgnoringCase(line.substr(0, colon), name)) {
      return std::string(Trim(line.substr(colon + 1)));
    }
  }
  return {};
}

// curl_easy_init may fail; Send then answers Error::Protocol instead of using a null handle.
Session::Session(SessionOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>()),
                                           transfer_(std::make_unique<Transfer>()) {
  GlobalInit();
  handle_->curl = curl_easy_init();
}

Session::~Session() = default;

Response Session::Send(const Request& request, const BodySink& sink) {
  Response response;
  CURL* curl = handle_->curl;
  if (curl == nullptr) {
    response.error = Error::Protocol;
    response.errorText = "no transfer handle";
    return response;
  }
  // Reset keeps the connection cache: the next request to the same server
  // goes over the same connection.
  curl_easy_reset(curl);
  Transfer& t = *transfer_;
  // A fresh record, so flags left by the previous request cannot leak into this one.
  t = Transfer{};
  t.request = &request;
  t.sink = &sink;
  t.options = &options_;
  t.curl = curl;
  t.response = &response;

  // Headers, each only when new; the process's cookies of this server.
  std::vector<std::string> headers;
  // Checked against headers already taken, so the first header of a name wins and later duplicates
  // are dropped.
  auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const std::string& h) { return SameIgnoringCase(HeaderName(h), name); });
  };
  for (const std::string& header : request.headers) {
    // Entries with CR or LF or without a colon are dropped, so each entry stays exactly one header
    // line.
    if (header.find_first_of("\r\n") != std::string::npos || header.find(':') == std::string::npos) continue;
    if (!has(HeaderName(header))) headers.push_back(header);
  }
  const auto stored = options_.cookies->For(request.url.Origin());
  if (!stored.empty()) {
    auto cookie = std::find_if(headers.begin(), headers.end(),
                               [](const std::string& h) { return SameIgnoringCase(HeaderName(h), "Cookie"); });
    // substr(7) skips "Cookie:". A stored cookie is added only when the value does not already
    // name it. For example, "Cookie: a=1" with a=9 and b=2 stored becomes "Cookie: a=1; b=2".
    std::string value = cookie != headers.end() ? std::string(Trim(std::string_view(*cookie).substr(7))) : "";
    for (const auto& [name, v] : stored) {
      const std::string mark = name + "=";
      bool named = value.compare(0, mark.size(), mark) == 0 || value.find("; " + mark) != std::string::npos ||
                   value.find(";" + mark) != std::string::npos;
      if (named) continue;
      if (!value.empty()) value += "; ";
      value += mark + v;
    }
    if (cookie != headers.end()) {
      *cookie = "Cookie: " + value;
    } else {
      headers.push_back("Cookie: " + value);
    }
  }
  // Nothing of the library's own unless asked for.
  if (!has("Expect")) headers.push_back("Expect:");
  // After the first append, the head pointer stays the same, so ownership is released before reset
  // to avoid freeing the list being grown. On failure, the old list is still owned and freed.
  std::unique_ptr<curl_slist, SlistFree> list;
  for (const std::string& header : headers) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (grown == nullptr) {
      response.error = Error::Protocol;
      response.errorText = "out of memory";
      return response;
    }
    (void)list.release();
    list.reset(grown);
  }

  // The buffer lives on this stack frame; it is detached from the handle before Send returns.
  char errorBuffer[CURL_ERROR_SIZE] = "";
  const std::string url = request.url.Text();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only http and https are allowed. Redirects are not followed, so a 3xx comes back as the
  // response.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderFunction);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFunction);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, XferInfoFunction);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Our verify callback decides alone; no session is resumed past it.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, SslCtxFunction);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &t);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // POSTFIELDS points at request.body without copying it, which holds only because perform
  // finishes before Send returns.
  if (!request.body.empty() || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = CURLE_OK;
  // Only failures with no connection are retried: a refused connect, or a timeout before any
  // connect time. connectRetries of 2 allows up to 3 performs. The stall watch restarts on each
  // attempt, and an interrupted back-off counts as cancel.
  for (int attempt = 0;; ++attempt) {
    t.lastMoveMs = options_.clock->NowMs();
    t.lastBytes = -1;
    t.spanStartMs = t.lastMoveMs;
    t.spanStartBytes = 0;
    code = curl_easy_perform(curl);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    const bool noConnection =
        code == CURLE_COULDNT_CONNECT || (code == CURLE_OPERATION_TIMEDOUT && connectTime == 0);
    if (!noConnection || attempt >= options_.connectRetries) break;
    if (!options_.clock->SleepFor(options_.connectBackoffMs, options_.cancel)) {
      t.cancelled = true;
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  // Stays 0 when no answer arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.certErrors = t.certErrors;
  // Nothing of this request may be reached after it returns.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  t.request = nullptr;
  t.sink = nullptr;
  t.response = nullptr;
  // A handshake the server accepted without the client certificate still fails.
  if (code == CURLE_OK && !t.clientCertFailed) return response;

  response.errorText = code != CURLE_OK && errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  // Cancel, stall and crawl all end in CURLE_ABORTED_BY_CALLBACK, and a sink refusal ends in
  // CURLE_WRITE_ERROR. The flags are therefore checked before the libcurl code.
  if (t.cancelled) {
    response.error = Error::Cancelled;
  } else if (t.stalled) {
    response.error = Error::Stalled;
    if (t.crawled) response.errorText = "transfer below the minimum rate";
  } else if (t.sinkRefused || code == CURLE_WRITE_ERROR) {
    response.error = Error::Sink;
  } else if (t.clientCertFailed) {
    response.error = Error::ClientCert;
    if (code == CURLE_OK) response.errorText = "no client certificate";
  } else if (!t.verifyFailure.empty()) {
    response.error = Error::Tls;
    response.errorText = t.verifyFailure;
  } else {
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_OPERATION_TIMEDOUT:
        response.error = Error::Connect;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
        response.error = Error::Tls;
        break;
      case CURLE_PARTIAL_FILE:
        response.error = Error::Truncated;
        break;
      default:
        response.error = Error::Protocol;
        break;
    }
  }
  return response;
}

}  // namespace platform::http
