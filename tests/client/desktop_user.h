// The client program (desktop_person) run by a person at the desktop: its
// bound on a hang, the throw-away root handed over to an ordinary user
// ("nobody"), and the program's lines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"

#ifndef DESKTOP_PERSON_PATH
#error "DESKTOP_PERSON_PATH names the scripted client program"
#endif

namespace vqtest {

// Far above a run's time on a loaded machine under valgrind; never a
// measure of speed, only a bound on a hang.
inline constexpr int kPersonRunLimitMs = 300000;

// Everything below the root but the machine's registry becomes the user's,
// as the package's run and data folders let a user write there.
inline void HandOverToUser(const std::string& root) {
  namespace fs = std::filesystem;
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().string().rfind(root + "/etc", 0) == 0) continue;
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobodyUid, kNobodyGid), 0) << entry.path();
  }
}

inline std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(ReadFileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vqtest
