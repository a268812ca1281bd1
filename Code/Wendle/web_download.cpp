// GetWebFileWithCookie:
//   1. refuse an executable's name and cookies that would break the header;
//   2. split the URL; offer the portal cookies to the process's store;
//   3. GET with "Accept", "User-Agent" and the portal cookies; the
//      gateway's own certificate passes (unknown authority, name, date)
//      unless the tunnel service stored another one for that gateway; a
//      client certificate from the USB key when the gateway asks;
//   4. 401: 401; 301/302/303: one more GET of Location, on the same
//      scheme, with only "Accept" (its status, or on to 5 with 200); 200: on
//      to 5; else the status;
//   5. the body goes to a temporary file beside the local file, renamed
//      onto it once the answer ended whole; a body past the caller's bound,
//      or one that would leave its file system less than the free-space
//      margin, stops the download with a line in the log.
#include "Wendle/web_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/disk_space.h"
#include "platform/fd_io.h"
#include "platform/crypto/token_provider.h"
#include "platform/http/http_session.h"
#include "platform/paths/paths.h"
#include "platform/unique_fd.h"
#include "support/cert_settings.h"
#include "support/cryptoapi.h"
#include "support/log.h"
#include "support/registry_helpers.h"
#include "support/text_convert.h"

namespace {

namespace http = platform::http;

constexpr char kUserAgent[] = "User-Agent: Vardenlow Marrowlantern/1.0";
constexpr char kAccept[] = "Accept: */*";
// The cookie store's room for the escaped user name, and for its UTF-8 form.
constexpr size_t kCookieTextBytes = 260;

bool IsRefusedName(const std::string& localFile) {
  if (localFile.size() < 3) return false;
  const std::string last = localFile.substr(localFile.size() - 3);
  for (const char* ext : {"exe", "com", "dll", "bat", "sys", "inf"}) {
    if (last == ext) return true;
  }
  return false;
}

// A cookie value that cannot end its header or start another cookie.
bool CookieSafe(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == ';';
  });
}

// Whether the token shows the certificate's private key now, that is
// without a login still to come.
bool KeyReachableNow(const platform::crypto::CertContext& cert) {
  const auto& info = cert.keyProvInfo();
  if (!info) return false;
  uint32_t error = 0;
  const auto provider = platform::crypto::TokenProvider::Open(info->providerName, error);
  return provider && provider->AcquireKey(info->containerName, error) != nullptr;
}

// The client certificate of the user's settings, its key unlocked first
// with pin when the caller sets one.
bool UsbKeyCertificate(const UsbKeyUnlock& unlock, http::ClientCertificate& out) {
  const std::string logPath = WebDownloadLogPath();
  CertSettings settings{};
  // A missing IsUseDefaultCert counts as set.
  settings.IsUseDefaultCert = 1;
  ReadCertSettings(settings, PRODUCT_SETTINGS_KEY);
  std::string provider;
  platform::crypto::CertContextPtr cert;
  if (settings.IsUseDefaultCert != 0) {
    provider = settings.DefaultCSPName.empty() ? std::string(USB_KEY_PROVIDER_NAME) : Utf8ToAnsi(settings.DefaultCSPName);
    cert = FindCertByCspName(provider);
  } else {
    provider = Utf8ToAnsi(settings.CSPName);
    cert = FindCertBySettings(settings);
  }
  if (!cert) return false;
  if (unlock.setPin) {
    platform::paths::CreateDirectories(logPath.substr(0, logPath.rfind('/')));
    if (SetUsbKeyPin(provider, unlock.pin != nullptr ? unlock.pin : "") == 0) {
      AppendDebugLog(logPath, FormatText("Set USB key PIN failed in %s\n", unlock.caller));
      return false;
    }
    AppendDebugLog(logPath, FormatText("Set USB key PIN successed in %s\n", unlock.caller));
  } else if (!KeyReachableNow(*cert)) {
    // A key that waits for its PIN would fail its signature in the middle
    // of the handshake: no certificate goes out instead.
    return false;
  }
  platform::crypto::X509Ptr x509;
  platform::crypto::EvpPkeyPtr pkey;
  if (cryptoapi_get_cert_key(cert, x509, pkey) <= 0) return false;
  out.cert = std::move(x509);
  out.key = std::move(pkey);
  return true;
}

// The body of a 200 answer, in a temporary file beside the target until
// it is whole.
class PendingFile {
 public:
  explicit PendingFile(std::string target) : target_(std::move(target)) {}
  ~PendingFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Write(std::string_view piece) {
    if (!Open()) return false;
    if (!platform::HasRoomFor(fd_.get(), piece.size())) {
      LogPrint(LOG_ERR, "Download stopped: not enough disk space for %s\n", target_);
      return false;
    }
    return platform::WriteFull(fd_.get(), {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
  }
  // Closes the file and renames it onto the target.
  bool Commit() {
    if (!Open()) return false;
    // Readable like any file put there, not only by its owner.
    if (::fchmod(fd_.get(), 0644) != 0 || ::fsync(fd_.get()) != 0) return false;
    fd_.reset();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    return true;
  }

 private:
  bool Open() {
    if (fd_.valid()) return true;
    if (!temp_.empty()) return false;
    std::string name = target_ + ".XXXXXX";
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_.valid()) return false;
    temp_ = std::move(name);
    return true;
  }

  std::string target_;
  std::string temp_;
  platform::UniqueFd fd_;
};

// Counts the bytes of one answer's body against a bound (0: none).
class BodyBound {
 public:
  explicit BodyBound(uint64_t limit) : limit_(limit) {}
  void NextAnswer() { bytes_ = 0; }
  // False, with its line, once the body has grown past the bound.
  bool Take(size_t piece) {
    bytes_ += piece;
    if (limit_ == 0 || bytes_ <= limit_) return true;
    LogPrint(LOG_ERR, "Download stopped: more than %llu bytes\n", static_cast<unsigned long long>(limit_));
    return false;
  }

 private:
  const uint64_t limit_;
  uint64_t bytes_ = 0;
};

}  // namespace

std::string WebDownloadLogPath() {
  std::string folder = LogFilePath();
  folder.erase(folder.rfind('/'));
  return folder + "/" + WEB_DOWNLOAD_LOG_NAME;
}

void EscapeUrlText(char* out, const char* in, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  size_t used = 0;
  for (; in != nullptr && *in != '\0' && outSize - used >= 6; ++in) {
    const unsigned char c = static_cast<unsigned char>(*in);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.') {
      out[used++] = static_cast<char>(c);
    } else {
      std::snprintf(out + used, outSize - used, "%%%02x", c);
      used += 3;
    }
  }
  out[used] = '\0';
}

int GetWebFileWithCookie(const std::string& url, const std::string& user, const std::string& sessionId,
                         const std::string& localFile, const char* pin, const WebDownloadOptions& options) {
  if (IsRefusedName(localFile)) return -1;
  if (!CookieSafe(user) || !CookieSafe(sessionId)) return -1;
  std::optional<http::Url> first = http::SplitUrl(url);
  if (!first) return -1;

  // The store holds the user name escaped, within its room.
  std::string userText = user.substr(0, kCookieTextBytes - 1);
  char escaped[kCookieTextBytes];
  EscapeUrlText(escaped, userText.c_str(), sizeof(escaped));
  http::CookieStore::Process().Set(first->Origin(), "sslvpn_sess_user", escaped);
  http::CookieStore::Process().Set(first->Origin(), "sslvpn_sess_id", sessionId);

  WebDownloadSession session(options);
  http::Request request = session.PortalRequest(*first, UsbKeyUnlock{true, pin, "GetWebFileWithCookie......"});
  request.headers = {kAccept, kUserAgent, FormatText("Cookie: sslvpn_sess_user=%s; sslvpn_sess_id=%s", user, sessionId)};
  return session.FetchToFile(std::move(request), localFile);
}

WebDownloadSession::WebDownloadSession(const WebDownloadOptions& options) : maxBodyBytes_(options.maxBodyBytes) {
  session_ = std::make_unique<http::Session>(GatewaySessionOptions(GatewayFetchOptions{
      .cancel = options.cancel, .stallLimitMs = options.stallLimitMs, .connectTimeoutMs = options.connectTimeoutMs}));
}

WebDownloadSession::~WebDownloadSession() = default;

http::Request WebDownloadSession::PortalRequest(const http::Url& url, const UsbKeyUnlock& unlock) const {
  http::Request request = GatewayRequest(url, PORTAL_CERT_EXCEPTIONS);
  request.clientCert = [unlock](http::ClientCertificate& out) { return UsbKeyCertificate(unlock, out); };
  return request;
}

bool WebDownloadSession::Send(const http::Request& request) {
  BodyBound bound(maxBodyBytes_);
  return session_->Send(request, [&bound](long, std::string_view piece) { return bound.Take(piece.size()); }).error ==
         http::Error::None;
}

int WebDownloadSession::FetchToFile(http::Request request, const std::string& localFile) {
  if (IsRefusedName(localFile)) return -1;
  const http::Url first = request.url;
  PendingFile file(localFile);
  BodyBound bound(maxBodyBytes_);
  bool writeFailed = false;
  const http::BodySink sink = [&](long status, std::string_view piece) {
    if (!bound.Take(piece.size())) return false;
    if (status != 200) return true;
    if (!file.Write(piece)) {
      writeFailed = true;
      return false;
    }
    return true;
  };

  http::Response response = session_->Send(request, sink);
  if (response.error != http::Error::None) return -1;
  if (response.status == 401) return 401;
  if (response.status == 301 || response.status == 302 || response.status == 303) {
    std::optional<http::Url> next = GatewayRedirect(first, response.Header("Location"));
    if (!next) return -1;
    request.url = *next;
    request.headers = {kAccept};
    bound.NextAnswer();
    response = session_->Send(request, sink);
    if (response.error != http::Error::None) return -1;
  }
  if (response.status != 200) return static_cast<int>(response.status);
  if (writeFailed || !file.Commit()) return -1;
  return 0;
}
