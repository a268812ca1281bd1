/*
 * Mounts a fixed-size tmpfs at a folder inside a private mount namespace of the calling thread,
 * and undoes both in the destructor. The constructor saves the thread's namespace and current
 * folder first, so the destructor can return to them. It stops at the first failing step and
 * records why in error_. entered_ and mounted_ tell the destructor which steps to undo.
 */
#include "common/private_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vqtest {

PrivateTmpfs::PrivateTmpfs(const std::string& folder, uint64_t sizeBytes) : folder_(folder) {
  // thread-self, not self, because the namespace that unshare makes below belongs to this thread
  // only.
  savedNamespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  savedFolder_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (savedNamespace_ < 0 || savedFolder_ < 0) {
    error_ = "open: " + std::string(std::strerror(errno));
    return;
  }
  // Needs CAP_SYS_ADMIN; without it error_ is set, which makes VQ_PRIVATE_TMPFS_OR_SKIP skip the
  // test.
  if (::unshare(CLONE_NEWNS) != 0) {
    error_ = "unshare: " + std::string(std::strerror(errno));
    return;
  }
  // Set right after unshare, so the destructor leaves the namespace even when a mount below fails.
  entered_ = true;
  // Nothing mounted here may reach the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error_ = "private: " + std::string(std::strerror(errno));
    return;
  }
  // For example, sizeBytes 1048576 gives "size=1048576,mode=0755".
  const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
  if (::mount("vqtest", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = "mount: " + std::string(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

PrivateTmpfs::~PrivateTmpfs() {
  // Unmounted before setns: the mount exists only in the private namespace, and outside it folder_
  // names the machine's folder.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  // Fails while a thread made meanwhile still shares this one's folders.
  if (entered_ && ::setns(savedNamespace_, CLONE_NEWNS) != 0)
    ADD_FAILURE() << "the private mount namespace was not left: " << std::strerror(errno);
  // setns into a mount namespace moves the thread's current folder, so the saved folder is
  // restored afterwards.
  if (savedFolder_ >= 0) {
    (void)::fchdir(savedFolder_);
    ::close(savedFolder_);
  }
  if (savedNamespace_ >= 0) ::close(savedNamespace_);
}

uint64_t PrivateTmpfs::FreeBytes() const {
  struct statvfs fs{};
  if (::statvfs(folder_.c_str(), &fs) != 0) return 0;
  // f_bavail counts the blocks free to unprivileged users; for example, 256 blocks of f_frsize
  // 4096 give 1048576. A failed statvfs also gives 0.
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace vqtest
