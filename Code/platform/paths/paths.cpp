/*
 * Maps each place the system uses on disk to a path below the optional VQ_ROOT, and prepares the
 * run folders that pipes and global locks live in. Fixed system places are simply prefixed with
 * Root(), while places taken from the environment or a setting go through RootedFromEnv, which
 * leaves a path already below the root untouched. Object names are cut down by BaseName to one
 * file name, then put in the pipe, global or service folder by their scope. PrepareRunFolders
 * gives those folders the modes and owner the two scopes rely on.
 */
#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/process/user_context.h"

namespace platform::paths {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Below means equal to root or followed by '/': with root "/r", "/r/x" is below but "/rx" is not;
// an empty root holds every path.
bool IsBelow(const std::string& path, const std::string& root) {
  if (root.empty()) return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// A system place below the root.
std::string Rooted(std::string_view place) { return Root() + std::string(place); }

// A place that comes from the environment: already below the root it stays,
// else it moves under it.
std::string RootedFromEnv(const std::string& place) {
  // With root "/r", "/home/u" becomes "/r/home/u" while "/r/home/u" stays as it is, so a value
  // already set below the root is not doubled.
  std::string root = Root();
  return IsBelow(place, root) ? place : root + place;
}

// Strips a Win32 prefix ("\\.\pipe\", "Global\") from an object name.
std::string BaseName(std::string_view name, std::string_view prefix) {
  // The prefix matches without regard to ASCII case, so "\\.\PIPE\x" loses it too; a name shorter
  // than the prefix is kept whole.
  if (name.size() >= prefix.size()) {
    bool same = true;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char a = name[i], b = prefix[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) { same = false; break; }
    }
    if (same) name.remove_prefix(prefix.size());
  }
  std::string out(name);
  // A name must stay a single file name inside its folder.
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  // Empty, "." or ".." would name the folder itself or its parent, so "_" goes in front: ".."
  // becomes "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

std::string Root() {
  // Trailing slashes are dropped so later joins give one slash ("/r//" gives "/r"), and "/" alone
  // becomes "" since it would add nothing.
  std::string root = Env("VQ_ROOT");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();
  return root;
}

std::string CommonAppData() { return Rooted("/var/lib"); }

std::string UserAppData() {
  // A thread acting for another user uses that user's folder; the
  // environment describes only the process's own user.
  if (const auto user = process::ImpersonatedUser(); user && user->uid != ::geteuid())
    return RootedFromEnv(user->home + "/.config");
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME.
  std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return RootedFromEnv(xdg);
  std::string home = Env("HOME");
  if (home.empty()) home = "/root";
  return RootedFromEnv(home + "/.config");
}

std::string ProgramFiles() { return Rooted("/opt"); }

std::string TempDir() {
  std::string tmp = Env("TMPDIR");
  // A relative TMPDIR is ignored, as it would depend on the current folder.
  if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
  return RootedFromEnv(tmp);
}

std::string UserTempDir() {
  const std::string base = TempDir();
  // The base is made sticky and open to all, as /tmp is, before the per-user folder is made in it.
  if (!CreateDirectories(base, 01777)) return {};
  const uid_t uid = ::geteuid();
  const std::string dir = base + "/tarnwickgate-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st{};
  // lstat rather than stat, so that a link under this name is refused instead of followed.
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return {};
  }
  // An existing folder passes only when it is the effective user's and has no group or other bits.
  if (st.st_uid != uid || (st.st_mode & 077) != 0) {
    errno = EPERM;
    return {};
  }
  return dir;
}

std::string RunDir() { return Rooted("/run/tarnwickgate"); }
std::string EtcDir() { return Rooted("/etc/tarnwickgate"); }
std::string WindowsDir() { return Rooted("/usr/local/bin"); }
std::string SystemDir() { return Rooted("/usr/local/lib"); }

std::string SettingPath(std::string_view place) {
  std::string path(place);
  // A relative place gets a leading slash so it joins the root as a path: "opt/x" becomes
  // "/opt/x".
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return RootedFromEnv(path);
}

std::string HklmHive() { return EtcDir() + "/registry/HKLM.db"; }
std::string HkcuHive() { return UserAppData() + "/tarnwickgate/registry/HKCU.db"; }

std::string PipePath(ObjectName pipeName) {
  const char* folder = pipeName.scope == NameScope::Service ? "/service/" : "/pipe/";
  return RunDir() + folder + BaseName(pipeName.name, "\\\\.\\pipe\\");
}

std::string GlobalLockPath(ObjectName objectName) {
  const char* folder = objectName.scope == NameScope::Service ? "/service/" : "/global/";
  return RunDir() + folder + BaseName(objectName.name, "Global\\") + ".lock";
}

std::string CertStoreDir(std::string_view storeName) {
  std::string name(storeName);
  // ROOT is machine-wide and lives under EtcDir; every other store is per user, its name made a
  // single file name.
  if (name == "ROOT") return EtcDir() + "/certs/ROOT";
  return UserAppData() + "/tarnwickgate/certs/" + BaseName(storeName, "");
}

bool CreateDirectories(const std::string& path) { return CreateDirectories(path, 0755); }

bool CreateDirectories(const std::string& path, mode_t mode, const std::optional<FolderOwner>& owner) {
  if (path.empty()) return false;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Each pass adds one component: for "/a/b" it tries "/a", then "/a/b"; a folder already there
    // (EEXIST) keeps its owner and mode.
    const size_t next = path.find('/', pos + 1);
    const std::string partial = path.substr(0, next);
    pos = next;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) == 0) {
      if (owner && ::chown(partial.c_str(), owner->uid, owner->gid) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st{};
  // EEXIST also comes from a file of that name, so the last stat checks that the path is a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

constexpr mode_t kRunFolderMode = 0755;
constexpr mode_t kSharedFolderMode = 01777;
constexpr mode_t kServiceFolderMode = 0755;

bool PrepareFolder(const std::string& path, mode_t mode, const FolderOwner& owner) {
  // mkdir gets only the permission bits, which the umask may narrow; the chmod below sets the
  // exact mode, sticky bit included.
  if (!CreateDirectories(path, mode & 0777)) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Only root may chown; any other user keeps the owner as it is, and the mode is still corrected
  // when it differs.
  const bool chown = ::geteuid() == 0 && (st.st_uid != owner.uid || st.st_gid != owner.gid);
  if (chown && ::chown(path.c_str(), owner.uid, owner.gid) != 0) return false;
  // chmod after chown: a chown may clear the mode's special bits.
  return (!chown && (st.st_mode & 07777) == mode) || ::chmod(path.c_str(), mode) == 0;
}

}  // namespace

bool PrepareRunFolders() {
  FolderOwner owner;  // root
  const std::string root = Root();
  if (!root.empty()) {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) return false;
    // Under VQ_ROOT the folders go to the owner of VQ_ROOT instead of root.
    owner = FolderOwner{st.st_uid, st.st_gid};
  }
  const std::string run = RunDir();
  return PrepareFolder(run, kRunFolderMode, owner) && PrepareFolder(run + "/pipe", kSharedFolderMode, owner) &&
         PrepareFolder(run + "/global", kSharedFolderMode, owner) &&
         PrepareFolder(run + "/service", kServiceFolderMode, owner);
}

std::string ModulePath() {
  std::string buf(4096, '\0');
  // readlink writes no terminating NUL, so n, the length written, sizes the result; a failure
  // gives "".
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string ModuleDir() {
  std::string p = ModulePath();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string SuiteDir() {
  const std::string own = ModuleDir();
  const size_t slash = own.rfind('/');
  // A program with no folder above its own keeps its own: "/bin" stays "/bin", while "/opt/s/bin"
  // gives "/opt/s".
  return slash == std::string::npos || slash == 0 ? own : own.substr(0, slash);
}

}  // namespace platform::paths
