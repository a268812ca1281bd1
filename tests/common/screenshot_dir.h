// Where a test leaves the pictures of its windows for a person to look at:
// $VQ_SCREENSHOT_DIR when set (ctest gives the offscreen run and the run on
// a real X display folders of their own), else the folder the test was
// built with (VQ_SCREENSHOT_DIR). The folder exists on return.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vqtest {

inline std::string ScreenshotDir() {
  const char* given = std::getenv("VQ_SCREENSHOT_DIR");
  std::string dir = given != nullptr && *given != '\0' ? given : VQ_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace vqtest
