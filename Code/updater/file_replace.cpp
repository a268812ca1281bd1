#include "updater/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/process/detached_process.h"
#include "platform/shell/shell_execute.h"
#include "platform/unique_fd.h"

namespace thimbleset {
namespace {

constexpr char kRegisterTool[] = "vqregsvr";

}  // namespace

ReplacedFileStarter ReplacedFileStarter::ForProgramDir(const std::string& programDir) {
  ReplacedFileStarter starter;
  starter.execute = [](const std::string& file, const std::string& parameters) {
    return platform::shell::ShellExecute("open", file, parameters);
  };
  starter.registerFile = [tool = programDir + "/" + kRegisterTool](const std::string& file) {
    return static_cast<int>(platform::process::StartDetachedProcess({tool, "/s", file}, ""));
  };
  return starter;
}

bool ReplaceTarget(const DownloadItem& item) {
  const std::string update = item.LocalPath();
  // The ".update" the download made: a regular file, not a link put in its
  // place since.
  const platform::UniqueFd file(::open(update.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat made{};
  if (!file.valid() || ::fstat(file.get(), &made) != 0 || !S_ISREG(made.st_mode)) return false;
  struct stat old{};
  // A replaced program stays runnable, a private file private; a
  // downloaded file never gets setuid or setgid.
  if (::stat(item.targetPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(file.get(), old.st_mode & 0777);
  return std::rename(update.c_str(), item.targetPath.c_str()) == 0;
}

void StartReplaced(const DownloadItem& item, const ReplacedFileStarter& starter) {
  // Neither is waited for, and the dialog has no line for a start that
  // failed: the file is in place either way.
  if (item.execute && starter.execute) starter.execute(item.targetPath, item.executePar);
  if (item.registerFile && starter.registerFile) starter.registerFile(item.targetPath);
}

}  // namespace thimbleset
