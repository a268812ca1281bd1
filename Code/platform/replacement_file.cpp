#include "platform/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "platform/win32/win32_error.h"

namespace platform {
namespace {

constexpr std::string_view kTempInfix = ".tmp.";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The writer's pid when name is base + ".tmp.PID.N"; 0 otherwise.
pid_t TempOwner(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.substr(base.size()).starts_with(kTempInfix)) return 0;
  std::string_view rest = name.substr(base.size() + kTempInfix.size());
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return 0;
  const std::string_view count = rest.substr(dot + 1);
  if (count.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
  if (ec != std::errc() || end != rest.data() + dot || pid <= 0) return 0;
  return pid;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Temporary files of path whose writers ended before their Commit: they
// would stay for good, some holding sealed secrets. Those of this process
// and of processes that still run (a pid taken again counts as running)
// are left alone.
void RemoveStaleTemps(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = BaseNameOf(path);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir.get())) {
    const pid_t owner = TempOwner(entry->d_name, base);
    if (owner == 0 || owner == self || !ProcessGone(owner)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

}  // namespace

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (temp_.empty()) return;
  fd_.reset();
  ::unlink(temp_.c_str());
  temp_.clear();
}

uint32_t ReplacementFile::Open(const std::string& path) {
  Discard();
  if (path.empty() || path.back() == '/') return ERROR_INVALID_NAME;
  RemoveStaleTemps(path);
  static std::atomic<unsigned> counter{0};
  // Unique per process and call, so writers of the same file never share one.
  std::string temp = path + std::string(kTempInfix) + std::to_string(::getpid()) + "." + std::to_string(counter++);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return LastWin32Error();
  path_ = path;
  temp_ = std::move(temp);
  fd_ = std::move(fd);
  return ERROR_SUCCESS;
}

uint32_t ReplacementFile::SetMode(unsigned mode) {
  if (!fd_.valid()) return ERROR_INVALID_HANDLE;
  return ::fchmod(fd_.get(), static_cast<mode_t>(mode)) == 0 ? ERROR_SUCCESS : LastWin32Error();
}

uint32_t ReplacementFile::Write(std::span<const uint8_t> bytes) {
  if (!fd_.valid()) return ERROR_INVALID_HANDLE;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastWin32Error();
    if (n == 0) return ERROR_WRITE_FAULT;
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

uint32_t ReplacementFile::Write(std::string_view bytes) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

uint32_t ReplacementFile::Commit() {
  if (!fd_.valid()) return ERROR_INVALID_HANDLE;
  if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0) {
    const uint32_t err = LastWin32Error();
    Discard();
    return err;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const uint32_t err = LastWin32Error();
    Discard();
    return err;
  }
  temp_.clear();
  // The rename itself survives a crash only once the folder is synced.
  UniqueFd dir(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return ERROR_SUCCESS;
}

uint32_t ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes) {
  ReplacementFile file;
  if (uint32_t err = file.Open(path)) return err;
  if (uint32_t err = file.Write(bytes)) return err;
  return file.Commit();
}

}  // namespace platform
