#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr mode_t kOwnerOnlyMode = 0600;
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

}  // namespace

bool NarrowToOwner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & kOthersBits) == 0) return true;
  return ::fchmod(fd, st.st_mode & S_IRWXU) == 0;
}

bool NarrowToOwnerAt(int dirFd, const char* name) {
  // O_NONBLOCK: a FIFO under that name must not hold the caller.
  const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT || errno == ELOOP || errno == EACCES;
  return NarrowToOwner(fd.get());
}

UniqueFd OpenOwnerOnlyAppend(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, kOwnerOnlyMode));
  if (!fd.valid()) return fd;
  // Only the file named by path itself: a link's target (some other file
  // of ours) keeps its mode.
  struct stat named {};
  struct stat opened {};
  if (::lstat(path.c_str(), &named) == 0 && ::fstat(fd.get(), &opened) == 0 && S_ISREG(named.st_mode) &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    NarrowToOwner(fd.get());
  }
  return fd;
}

}  // namespace platform
