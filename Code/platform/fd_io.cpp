#include "platform/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {

bool ReadFull(int fd, std::span<uint8_t> out) {
  return ReadUpTo(fd, out) == static_cast<ssize_t>(out.size());
}

ssize_t ReadUpTo(int fd, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFull(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int ReadFileBytes(const std::string& path, std::string& out, size_t maxBytes) {
  out.clear();
  // What is no regular file is not even opened (a device's open may act);
  // the open is non-blocking all the same, so that a FIFO put in place
  // since cannot hold it, and the descriptor is checked again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) return EFBIG;
  // The size is a hint only: the file may grow while it is read, and some
  // (those of /proc) report none at all.
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      out.clear();
      return EFBIG;
    }
    out.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace platform
