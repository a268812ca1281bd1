/*
 * Forks a child that takes another uid and serves a pipe name itself on a Unix seqpacket socket,
 * showing what happens when a different user owns a name. Start builds the path, folder
 * descriptor, socket address and pipes before the fork. The child then makes only system calls in
 * Serve, writes one byte on the ready pipe once it listens, and exits with a kForeign code. In
 * hold mode it keeps the name and writes one byte per dropped connection on that same pipe until
 * the parent closes the release pipe. Listening, WaitConnections and Result read these signals on
 * the parent side.
 */
#include "common/foreign_pipe_server.h"

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_as_user.h"
#include "platform/paths/paths.h"
#include "platform/pipe/pipe.h"
#include "platform/pipe/pipe_address.h"

namespace vqtest {

namespace {

// Closes every connection until release reads as closed, and writes a
// byte to counted for each; a parent that stops counting holds up nothing.
void Hold(int sock, int release, int counted) {
  // Without this, a write on the counted pipe after the parent closed its end would kill the child
  // with SIGPIPE.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::fcntl(counted, F_SETFL, ::fcntl(counted, F_GETFL) | O_NONBLOCK);
  const char word = 1;
  for (;;) {
    pollfd waiting[2] = {{sock, POLLIN, 0}, {release, POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on release, whether a close or an error, ends the hold; the parent never writes on
    // it.
    if (waiting[1].revents != 0) return;
    const int connection = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ::close(connection);
    (void)!::write(counted, &word, 1);
  }
}

// The child's whole work, in async-signal-safe calls only; ends the child
// with what it saw. release >= 0: hold the name until it closes.
[[noreturn]] void Serve(uid_t uid, const platform::pipe::detail::SocketAddress& address, int folder,
                        const char* leaf, int ready, int waitMs, int release) {
  // Groups first, then gid, then uid, since root rights are gone after setuid.
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(kForeignCannotServe);
  const int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // bind creates the socket file owned by uid; fchmodat below opens it to every user.
  if (sock < 0 || ::bind(sock, address.get(), address.length) != 0) ::_exit(kForeignCannotServe);
  // On failure after bind, the socket file is removed so that no stale one remains.
  if (::listen(sock, 4) != 0 || ::fchmodat(folder, leaf, 0666, 0) != 0) {
    ::unlinkat(folder, leaf, 0);
    ::_exit(kForeignCannotServe);
  }
  const char word = 1;
  (void)!::write(ready, &word, 1);
  int result = kForeignNobodyCame;
  pollfd waiting{sock, POLLIN, 0};
  if (release >= 0) {
    // Hold counts on ready, so the single ready byte comes first and each connection adds one
    // more.
    Hold(sock, release, ready);
    result = kForeignGotNothing;
  } else if (::poll(&waiting, 1, waitMs) == 1) {
    const int connection = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    pollfd reading{connection, POLLIN, 0};
    char byte;
    if (connection >= 0 && ::poll(&reading, 1, 3000) == 1) {
      const ssize_t got = ::recv(connection, &byte, 1, 0);
      if (got == 0) result = kForeignGotNothing;
      if (got > 0) result = kForeignGotMessage;
    }
  }
  ::unlinkat(folder, leaf, 0);
  ::_exit(result);
}

}  // namespace

ForeignPipeServer::ForeignPipeServer(uid_t uid, platform::paths::ObjectName name, int waitMs) {
  Start(uid, name, waitMs, false);
}

ForeignPipeServer::ForeignPipeServer(uid_t uid, platform::paths::ObjectName name, UntilReleased) {
  Start(uid, name, 0, true);
}

void ForeignPipeServer::Start(uid_t uid, platform::paths::ObjectName name, int waitMs, bool hold) {
  // Everything that allocates is done here, before the fork.
  const std::string path = platform::paths::PipePath(name);
  // The leaf is the part after the last slash; with the folder descriptor it lets the child chmod
  // and unlink relative to the folder.
  const std::string leaf = path.substr(path.rfind('/') + 1);
  // O_PATH opens the folder only as an anchor for the *at calls.
  platform::UniqueFd folder(::open(platform::pipe::detail::FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  platform::pipe::detail::SocketAddress address;
  int ends[2];
  if (!folder.valid() || platform::pipe::detail::MakeAddress(path, folder, address) != 0 ||
      ::pipe2(ends, O_CLOEXEC) != 0) {
    // No child is forked, so Result returns this code at once.
    result_ = kForeignCannotServe;
    return;
  }
  ready_.reset(ends[0]);
  platform::UniqueFd writeEnd(ends[1]);
  platform::UniqueFd releaseEnd;
  if (hold) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      result_ = kForeignCannotServe;
      return;
    }
    releaseEnd.reset(ends[0]);
    release_.reset(ends[1]);
  }
  child_ = ::fork();
  if (child_ == 0) {
    // The child keeps only the reading end: the parent's close is its word.
    release_.reset();
    Serve(uid, address, folder.get(), leaf.c_str(), writeEnd.get(), waitMs, hold ? releaseEnd.get() : -1);
  }
  if (child_ < 0) result_ = kForeignCannotServe;
}

ForeignPipeServer::~ForeignPipeServer() {
  Release();
  // Release comes first because a holding child ends only when release closes, so Result would
  // otherwise wait forever.
  Result();
}

bool ForeignPipeServer::Listening() {
  if (child_ <= 0 || !ready_.valid()) return false;
  pollfd waiting{ready_.get(), POLLIN, 0};
  char word = 0;
  const bool listening = ::poll(&waiting, 1, 5000) == 1 && ::read(ready_.get(), &word, 1) == 1;
  // In serve-once mode the pipe is closed after its one byte; in hold mode it stays open for
  // WaitConnections to count.
  if (!release_.valid()) ready_.reset();  // a holding child counts on it
  return listening;
}

bool ForeignPipeServer::WaitConnections(size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connections_ < n && ready_.valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{ready_.get(), POLLIN, 0};
    // The remaining time is recomputed on each pass, so the 10 s is a total bound.
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) != 1) break;
    char words[64];
    const ssize_t got = ::read(ready_.get(), words, sizeof words);
    if (got <= 0) break;
    // Each byte is one connection; reading up to 64 at once catches up on a burst.
    connections_ += static_cast<size_t>(got);
  }
  return connections_ >= n;
}

int ForeignPipeServer::Result() {
  if (child_ <= 0) return result_;
  int status = 0;
  // Retries on EINTR; setting child_ to -1 makes later calls return the kept result.
  while (::waitpid(child_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  child_ = -1;
  // A child ended by a signal gives -1.
  result_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result_;
}

bool LeaveStaleSocketAs(uid_t uid, platform::paths::ObjectName name) {
  RunAsUser(uid, uid, [name] {
    platform::pipe::PipeServer server;
    // _exit skips the server's destructor, so the socket file stays while nothing listens on it.
    if (server.Create(name, 0666) != 0) return kForeignCannotServe;
    ::_exit(0);  // no destructor: the socket file stays
  });
  return PipeFileExists(name);
}

bool PipeFileExists(platform::paths::ObjectName name) {
  return ::access(platform::paths::PipePath(name).c_str(), F_OK) == 0;
}

bool PipeServed(platform::paths::ObjectName name) {
  if (!PipeFileExists(name)) return false;
  const std::string path = platform::paths::PipePath(name);
  // Unlike in Start, the leaf keeps its leading slash, so the suffix test below matches only a
  // whole last path component.
  const std::string leaf = path.substr(path.rfind('/'));
  // Num RefCount Protocol Flags Type St Inode Path; a listener has
  // __SO_ACCEPTCON (0x10000) in its flags. A long path is bound through
  // /proc/self/fd/N/<name>.
  std::ifstream table("/proc/net/unix");
  std::string line;
  // Skips the header line.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, bound;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound)) continue;
    // The flags column is hexadecimal.
    if ((std::stoul(flags, nullptr, 16) & 0x10000u) == 0) continue;
    if (bound == path) return true;
    if (bound.rfind("/proc/self/fd/", 0) == 0 && bound.size() > leaf.size() &&
        bound.compare(bound.size() - leaf.size(), leaf.size(), leaf) == 0)
      return true;
  }
  return false;
}

}  // namespace vqtest
