/*
 * Walks $PATH colon by colon and joins each absolute folder with the name. It returns the first
 * candidate that is a regular file the caller may execute, and an empty string when $PATH is unset
 * or nothing matches.
 */
#include "platform/shell/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::shell {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  // stat follows symlinks, so a link to an executable counts. A directory with search permission
  // passes access but fails S_ISREG.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgramInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace platform::shell
