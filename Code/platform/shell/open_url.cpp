/*
 * Opens a URL by starting xdg-open, found through PATH, as a detached process whose only argument
 * is the URL.
 */
#include "platform/shell/open_url.h"

#include "platform/process/detached_process.h"
#include "platform/shell/find_program.h"
#include "platform/win32/win32_error.h"

namespace platform::shell {
namespace {

constexpr char kOpener[] = "xdg-open";

}  // namespace

std::string FindUrlOpener() { return FindProgramInPath(kOpener); }

uint32_t OpenUrl(const std::string& url) {
  const std::string opener = FindUrlOpener();
  // With no opener in PATH, nothing is started.
  if (opener.empty()) return ERROR_FILE_NOT_FOUND;
  return process::StartDetachedProcess({opener, url}, {});
}

}  // namespace platform::shell
