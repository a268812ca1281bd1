// The replace step of a downloaded file: the mode the new file takes from
// the old one, and a ".update" that is not the file the download made.
#include "updater/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/temp_root.h"
#include "updater/download_item.h"

namespace thimbleset {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { item_.targetPath = target_; }

  vqtest::TempRoot root_;
  std::string target_ = root_.At("/qimbo.bin");
  DownloadItem item_;
};

TEST_F(FileReplaceTest, TheNewFileTakesTheOldModeButNeverSetuidOrSetgid) {
  const struct {
    mode_t old;
    mode_t expected;
  } cases[] = {
      {0755, 0755},
      {0600, 0600},
      {04755, 0755},
      {02750, 0750},
      {06711, 0711},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old);
    vqtest::WriteFileBytes(target_, "old");
    ASSERT_EQ(::chmod(target_.c_str(), c.old), 0);
    vqtest::WriteFileBytes(target_ + ".update", "new");
    ASSERT_TRUE(ReplaceTarget(item_));
    EXPECT_EQ(vqtest::ReadFileBytes(target_), "new");
    EXPECT_EQ(ModeOf(target_), c.expected);
    EXPECT_FALSE(vqtest::PathExists(target_ + ".update"));
  }
}

TEST_F(FileReplaceTest, AnUpdateNameThatIsALinkIsNotFollowedNorPutInPlace) {
  const std::string victim = root_.At("/victim");
  vqtest::WriteFileBytes(victim, "mine");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  vqtest::WriteFileBytes(target_, "old");
  ASSERT_EQ(::chmod(target_.c_str(), 04755), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (target_ + ".update").c_str()), 0);
  EXPECT_FALSE(ReplaceTarget(item_));
  EXPECT_EQ(ModeOf(victim), 0600u);
  EXPECT_EQ(vqtest::ReadFileBytes(target_), "old");
}

}  // namespace
}  // namespace thimbleset
