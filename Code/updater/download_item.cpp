/*
 * Runs one file's download on a worker thread: Start launches the worker, which calls Download;
 * Download stores Fetch's code and its text, and the worker then reports the end through the
 * report callback. Fetch sends the GET through a gateway session and follows redirects. A body
 * sink writes each 200 answer into an UpdateFile in pieces, checking the expected length and the
 * free space and reporting each piece. UpdateFile makes the ".update" file lazily and unlinks it
 * when it is destroyed unless Close synced it, so a failing return of Fetch leaves no partial file
 * behind.
 */
#include "updater/download_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "Wendle/gateway_fetch.h"
#include "platform/disk_space.h"
#include "platform/fd_io.h"
#include "platform/http/http_session.h"
#include "platform/paths/paths.h"
#include "platform/unique_fd.h"
#include "support/log.h"

namespace thimbleset {
namespace {

namespace http = platform::http;

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Puts kind in the high 16 bits and low in the low 16 bits, and cuts anything wider. For example,
// kind 2 with a 16384-byte piece gives 0x00024000.
uintptr_t ReportWord(uint32_t kind, uint32_t low) {
  return (static_cast<uintptr_t>(kind & 0xFFFF) << 16) | (low & 0xFFFF);
}

// The ".update" file, made on the first byte of a 200 answer (or at its
// end, for an empty one) and removed again unless the download completed.
class UpdateFile {
 public:
  explicit UpdateFile(std::string path) : path_(std::move(path)) {}
  ~UpdateFile() {
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;

  // While the file is open this returns true at once. Once Close has run, created_ is set but no
  // descriptor is held, so the file is never reopened.
  bool Open() {
    if (fd_.valid()) return true;
    if (created_) return false;  // closed already
    const size_t slash = path_.rfind('/');
    // slash > 0 skips the root folder of a path such as "/name".
    if (slash != std::string::npos && slash > 0 && !EnsureFolder(path_.substr(0, slash))) return false;
    // An older ".update" of the same name is replaced by a new file: never
    // written through whatever stands at that name (a link above all).
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return false;
    // The unlink before and O_EXCL here mean the descriptor always names a file this call made.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd_.valid()) return false;
    created_ = true;
    return true;
  }
  // Whether piece fits on the disk above its free-space margin.
  bool HasRoomFor(std::string_view piece) const { return platform::HasRoomFor(fd_.get(), piece.size()); }
  bool Write(std::string_view piece) {
    return platform::WriteFull(fd_.get(), {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
  }
  // Closed whole and kept.
  bool Close() {
    // Open is called first so an empty 200 body, which never wrote a byte, still leaves an empty
    // file.
    if (!Open()) return false;
    // If fsync fails the descriptor is still released, and kept_ stays false, so the destructor
    // removes the file.
    const bool synced = ::fsync(fd_.get()) == 0;
    fd_.reset();
    if (!synced) return false;
    kept_ = true;
    return true;
  }

 private:
  std::string path_;
  platform::UniqueFd fd_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

const char* DownloadResultText(int code) {
  switch (code) {
    case 0: return "";
    case 1: return "Unknown Internet service type";
    case 2: return "Service deny";
    case 3: return "Redirect failed";
    case 4: return "Redirect URL error";
    case 5: return "Not HTTP service";
    case 6: return "Get file failed";
    case 7: return "Create local file failed";
    case 8: return "Close";
    case 9: return "Empty URL";
    case 10: return "Not enough disk space";
    case 400: return "Unintelligible request";
    case 404: return "URL not found";
    case 405: return "Server does not support requested method";
    case 500: return "Unknown server error";
    case 503: return "Server capacity reached";
    default: return "Unknown error";
  }
}

bool EnsureFolder(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  platform::paths::CreateDirectories(path, 0755);
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DownloadItem::~DownloadItem() {
  Cancel();
  Join();
}

bool DownloadItem::Start(DownloadReport report) {
  // A second Start returns false even after the first worker has ended, so an item runs at most
  // once.
  if (startCount_ != 0) return false;
  ++startCount_;
  // A Cancel made before Start is cleared here.
  cancel_ = false;
  cancelEvent_.Reset();
  report_ = std::move(report);
  try {
    // The worker uses this; the destructor's Cancel and Join keep the item alive until the worker
    // returns. The end is reported after Download has stored code_ and errorText_.
    worker_ = std::thread([this] {
      const int code = Download();
      if (report_) report_(WM_DOWNLOAD_END, ReportWord(kind, static_cast<uint32_t>(code)), this);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DownloadItem::Join() {
  if (worker_.joinable()) worker_.join();
}

void DownloadItem::Cancel() {
  cancel_ = true;
  cancelEvent_.Set();
}

std::string DownloadItem::LocalPath() const {
  return kind == DOWNLOAD_KIND_UPDATE ? targetPath + kUpdateSuffix : targetPath;
}

int DownloadItem::Download() {
  code_ = Fetch();
  // HTTP statuses map to their own texts, for example 404 to "URL not found". Codes with no text
  // map to "Unknown error".
  errorText_ = code_ == DOWNLOAD_DONE ? "" : DownloadResultText(code_);
  return code_;
}

int DownloadItem::Fetch() {
  if (url.empty()) return DOWNLOAD_EMPTY_URL;
  std::optional<http::Url> where = http::SplitUrl(url);
  if (!where) return DOWNLOAD_BAD_URL;

  // The session watches cancelEvent_, so Cancel also ends a transfer blocked in the HTTP layer,
  // not only the sink's loop.
  http::Session session(GatewaySessionOptions(GatewayFetchOptions{.cancel = &cancelEvent_}));

  received_ = 0;
  UpdateFile file(LocalPath());
  bool fileFailed = false;
  bool pastLength = false;
  bool noSpace = false;
  const http::BodySink sink = [&](long status, std::string_view body) {
    // The bodies of redirects and error answers are accepted and dropped, never written.
    if (status != 200) return true;
    // Not one byte past a Length the list gave: the file is not the one
    // it announced.
    if (expectedLength != 0 && body.size() > expectedLength - received_) {
      pastLength = true;
      return false;
    }
    if (!file.Open()) {
      fileFailed = true;
      return false;
    }
    while (!body.empty()) {
      // Pieces of at most kMaxPieceBytes (16384) keep each reported size within the low word.
      const std::string_view piece = body.substr(0, kMaxPieceBytes);
      body.remove_prefix(piece.size());
      if (!file.HasRoomFor(piece)) {
        LogPrint(LOG_ERR, "Download stopped: not enough disk space for %s\n", targetPath);
        noSpace = true;
        return false;
      }
      if (!file.Write(piece)) {
        fileFailed = true;
        return false;
      }
      received_ += static_cast<uint32_t>(piece.size());
      if (report_) report_(WM_DOWNLOAD_PROGRESS, ReportWord(kind, static_cast<uint32_t>(piece.size())), this);
      // The cancel is checked after every piece, so the download stops within one piece of a
      // Cancel.
      if (cancel_) return false;
    }
    return true;
  };

  http::Request request = GatewayRequest(*where, UPDATE_FILE_CERT_EXCEPTIONS);
  request.headers = {kDownloadAccept, kDownloadUserAgent};
  http::Response response;
  for (int redirects = 0;; ++redirects) {
    response = session.Send(request, sink);
    // These checks come before response.error, so a stop the sink asked for is reported with its
    // own code, whatever error the session returns for it.
    if (cancel_) return DOWNLOAD_CLOSED;
    if (noSpace) return DOWNLOAD_NO_SPACE;
    if (pastLength) return DOWNLOAD_GET_FAILED;
    if (fileFailed) return DOWNLOAD_CLOSED;
    if (response.error == http::Error::Truncated) return DOWNLOAD_GET_FAILED;
    if (response.error != http::Error::None) return DOWNLOAD_SERVICE_DENY;
    if (!IsRedirect(response.status)) break;
    // Followed as far as kMaxRedirects, within the gateway's rules.
    std::optional<http::Url> next = GatewayRedirect(request.url, response.Header("Location"));
    // The sixth redirect answer fails, and so does a Location the gateway refuses.
    if (redirects == kMaxRedirects || !next) return DOWNLOAD_SERVICE_DENY;
    request.url = *next;
  }
  // A final status other than 200 becomes the code itself, for example 404. No file was made for
  // it.
  if (response.status != 200) return static_cast<int>(response.status);
  // This catches a body shorter than a non-zero Length. The UpdateFile destructor removes the
  // partial file on this return.
  if (expectedLength != 0 && received_ != expectedLength) return DOWNLOAD_GET_FAILED;
  if (!file.Close()) return DOWNLOAD_CLOSED;
  return DOWNLOAD_DONE;
}

}  // namespace thimbleset
