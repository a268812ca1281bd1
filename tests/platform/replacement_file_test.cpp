#include "platform/replacement_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_root.h"

namespace platform {
namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A pid that no process has any more: a child that ended and was reaped.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A writer killed before its Commit leaves PATH.tmp.PID.N behind, here with
// a secret in it; the next replacement of the same file removes it. The
// temporary files of processes that run, this one's, other files' and
// names that only look alike stay.
TEST(ReplacementFileTest, TheNextReplaceRemovesTheTempFilesOfEndedWriters) {
  vqtest::TempRoot root;
  const std::string folder = root.At("/f");
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/OrlimbConfig.xml";
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());
  const std::vector<std::string> stale = {"OrlimbConfig.xml.tmp." + dead + ".0",
                                          "OrlimbConfig.xml.tmp." + dead + ".17"};
  const std::vector<std::string> kept = {
      "OrlimbConfig.xml.tmp." + self + ".99",          // this process's
      "OrlimbConfig.xml.tmp." + parent + ".3",         // a process that runs
      "other.xml.tmp." + dead + ".0",                  // another file's
      "OrlimbConfig.xml.tmp." + dead,                  // not the pattern
      "OrlimbConfig.xml.tmp." + dead + ".0.bak",
      "OrlimbConfig.xml.tmp.x" + dead + ".0",
  };
  for (const auto& name : stale) vqtest::WriteFileBytes(folder + "/" + name, "<PASSWORD>sealed</PASSWORD>");
  for (const auto& name : kept) vqtest::WriteFileBytes(folder + "/" + name, "keep");
  // A folder of that name is no file of ours.
  const std::string deadFolder = "OrlimbConfig.xml.tmp." + dead + ".5";
  std::filesystem::create_directory(folder + "/" + deadFolder);

  const std::string text = "new";
  ASSERT_EQ(ReplaceFileContents(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0u);
  std::vector<std::string> expected = kept;
  expected.push_back("OrlimbConfig.xml");
  expected.push_back(deadFolder);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder), expected);
  EXPECT_EQ(vqtest::ReadFileBytes(path), "new");
}

}  // namespace
}  // namespace platform
