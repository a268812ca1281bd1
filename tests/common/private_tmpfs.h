// A small file system of its own (tmpfs of a fixed size) at a folder, seen
// only by the calling thread and what it starts afterwards (threads it
// makes, programs it runs): the thread enters a private mount namespace,
// which it leaves again, with its current folder, when this ends; threads
// it made meanwhile must have ended by then. A disk that really fills,
// without touching the machine's. Needs root.
#pragma once

#include <cstdint>
#include <string>

namespace vqtest {

class PrivateTmpfs {
 public:
  // folder must exist; sizeBytes is the file system's whole size.
  PrivateTmpfs(const std::string& folder, uint64_t sizeBytes);
  ~PrivateTmpfs();
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  // Empty when mounted, else why not.
  const std::string& error() const { return error_; }
  // Bytes free to an ordinary user on it now.
  uint64_t FreeBytes() const;

 private:
  std::string folder_;
  std::string error_;
  int savedNamespace_ = -1;
  int savedFolder_ = -1;
  bool entered_ = false;
  bool mounted_ = false;
};

}  // namespace vqtest

// Skips the test where no private file system can be made (not root).
#define VQ_PRIVATE_TMPFS_OR_SKIP(fs)                                           \
  do {                                                                         \
    if (!(fs).error().empty()) GTEST_SKIP() << "needs root: " << (fs).error(); \
  } while (0)
