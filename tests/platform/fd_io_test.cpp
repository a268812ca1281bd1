#include "platform/fd_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/temp_root.h"

namespace platform {
namespace {

// Only a regular file is read, and only up to the bound; anything else is
// refused at once: a FIFO without a writer would hold the reader, a device
// such as /dev/zero never ends.
TEST(ReadFileBytesTest, OnlyRegularFilesUpToTheBound) {
  vqtest::TempRoot root;
  const std::string file = root.At("/file");
  vqtest::WriteFileBytes(file, "0123456789");
  const std::string link = root.At("/link");
  std::filesystem::create_symlink(file, link);
  const std::string fifo = root.At("/fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = root.At("/zero");
  std::filesystem::create_symlink("/dev/zero", zero);

  const struct {
    std::string path;
    size_t limit;
    int err;
    std::string bytes;
  } cases[] = {
      {file, kReadFileDefaultLimit, 0, "0123456789"},
      {file, 10, 0, "0123456789"},
      {file, 9, EFBIG, ""},
      {link, 10, 0, "0123456789"},
      {root.At("/empty"), 10, ENOENT, ""},
      {root.path(), 10, EISDIR, ""},
      {fifo, 10, EINVAL, ""},
      {zero, kReadFileDefaultLimit, EINVAL, ""},
      {"/dev/null", 10, EINVAL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    std::string out = "before";
    EXPECT_EQ(ReadFileBytes(c.path, out, c.limit), c.err);
    EXPECT_EQ(out, c.bytes);
  }
}

// /proc files report no size: the bound counts what is read.
TEST(ReadFileBytesTest, FilesWithoutASizeAreBoundedByWhatIsRead) {
  std::string out;
  ASSERT_EQ(ReadFileBytes("/proc/self/status", out), 0);
  EXPECT_NE(out.find("Pid:"), std::string::npos);
  EXPECT_EQ(ReadFileBytes("/proc/self/status", out, 8), EFBIG);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace platform
