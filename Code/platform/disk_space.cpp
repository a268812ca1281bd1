#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace platform {

bool HasRoomFor(int fd, uint64_t bytes) {
  struct statvfs fs{};
  int rc;
  do {
    rc = ::fstatvfs(fd, &fs);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  // A file system that keeps no count of its blocks leaves it to the write.
  if (fs.f_blocks == 0) return true;
  const unsigned __int128 free = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return free >= static_cast<unsigned __int128>(bytes) + kFreeSpaceMargin;
}

}  // namespace platform
