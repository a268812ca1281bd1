/*
 * Forks a watcher that drops to the nobody user and rereads every process's /proc cmdline until
 * told to stop, showing which secrets another user could see. Three pipes link the two sides. The
 * watcher writes one byte on ready after its first full pass, watches stop for the parent's close,
 * and writes its findings on result. Stop closes stop, reads result to end of file, reaps the
 * child and parses the lines into a Result. Started, called before the watched program runs, makes
 * sure the watch is already reading.
 */
#include "common/cmdline_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/run_as_user.h"

namespace vqtest {
namespace {

// Only the first 8192 bytes of a command line are read, so a secret beyond them is not seen.
constexpr size_t kCmdlineBytes = 8192;
constexpr int kStartMs = 10000;

// Retries writes cut by a signal and continues after partial writes; any other error drops the
// rest without notice.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The watcher's body, as uid 65534: passes over /proc until the stop pipe
// closes. Each secret is reported once, with the command line it was in.
[[noreturn]] void Watch(const std::vector<std::string>& secrets, const std::string& witness, int ready, int stop,
                        int result) {
  // The groups go first and setuid goes last, because after setuid the process can no longer
  // change its groups or gid. Exit status 2 makes Stop report ran as false.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0) ::_exit(2);
  const std::string self = std::to_string(::getpid());
  std::vector<bool> reported(secrets.size(), false);
  bool sawWitness = false;
  bool first = true;
  std::vector<char> buffer(kCmdlineBytes);
  for (;;) {
    if (DIR* proc = ::opendir("/proc")) {
      while (const dirent* entry = ::readdir(proc)) {
        // Only entries starting with a digit 1 to 9 are process folders; the watcher's own pid,
        // compared as decimal text, is skipped.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
        const int fd = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got = 0;
        // Reads until the buffer is full, at end of file, or on an error; an empty command line,
        // as a kernel thread has, is skipped below.
        for (ssize_t n; got < static_cast<ssize_t>(buffer.size()) &&
                        (n = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;)
          got += n;
        ::close(fd);
        if (got <= 0) continue;
        const std::string line(buffer.data(), static_cast<size_t>(got));
        // The witness proves the watch could read the watched program; an empty witness is never
        // counted.
        if (!witness.empty() && line.find(witness) != std::string::npos) sawWitness = true;
        for (size_t i = 0; i < secrets.size(); ++i) {
          // reported limits each secret to one report line, however many passes find it.
          if (reported[i] || line.find(secrets[i]) == std::string::npos) continue;
          reported[i] = true;
          std::string shown = line;
          // NUL separators become blanks, so the argument list reads as one string.
          for (char& c : shown)
            if (c == '\0') c = ' ';
          WriteAll(result, "seen=" + secrets[i] + " in " + shown + "\n");
        }
      }
      ::closedir(proc);
    }
    // ready is written only after a full pass, so a true Started means every process present then
    // was read once.
    if (first) {
      WriteAll(ready, "r");
      first = false;
    }
    pollfd p{stop, POLLIN, 0};
    // The zero timeout only checks. The parent never writes on stop, so the pipe becomes readable
    // only when the parent closes its end.
    if (::poll(&p, 1, 0) > 0) break;
    // Gives the watched programs the CPU between passes without missing a
    // short-lived one the way a real pause would.
    ::sched_yield();
  }
  // The witness line follows every seen= line on the same pipe. _exit skips the destructors and
  // exit handlers copied from the test process.
  WriteAll(result, sawWitness ? "witness\n" : "");
  ::_exit(0);
}

}  // namespace

// random_device seeds a new generator on each call; %016llx pads to exactly 16 hex digits.
std::string UniqueSecret(const std::string& prefix) {
  std::random_device device;
  std::mt19937_64 random(device());
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
  return prefix + digits;
}

CmdlineWatch::CmdlineWatch(std::vector<std::string> secrets, std::string witness) {
  int ready[2], stop[2], result[2];
  // On each failure the pipes opened so far are closed and pid_ stays -1, so Started returns
  // false.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  if (::pipe2(result, O_CLOEXEC) != 0) {
    for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
    return;
  }
  // Flushing stdio before fork keeps buffered output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    ::close(result[0]);
    // Watch never returns, so the child never runs the parent's code below.
    Watch(secrets, witness, ready[1], stop[0], result[1]);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  ::close(result[1]);
  ready_ = ready[0];
  stop_ = stop[1];
  report_ = result[0];
  // A failed fork marks the watch as stopped, so Stop and the destructor return the empty outcome
  // without waiting.
  if (pid_ < 0) stopped_ = true;
}

CmdlineWatch::~CmdlineWatch() {
  Stop();
  for (int fd : {ready_, stop_, report_})
    if (fd >= 0) ::close(fd);
}

bool CmdlineWatch::Started() {
  // A watcher that exited early closes ready, which poll reports as readable while read returns 0,
  // so Started gives false.
  if (pid_ <= 0 || ready_ < 0) return false;
  pollfd p{ready_, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&p, 1, kStartMs)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  return rc > 0 && ::read(ready_, &byte, 1) == 1;
}

CmdlineWatch::Result CmdlineWatch::Stop() {
  // Stop does its work once; later calls and the destructor get the same outcome.
  if (stopped_) return outcome_;
  stopped_ = true;
  ::close(stop_);
  stop_ = -1;
  std::string text;
  char chunk[4096];
  // End of file comes only when the watcher exits, because the parent closed its own write end
  // after the fork.
  for (ssize_t n; (n = ::read(report_, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // ran is true only for exit status 0, so a watcher that could not switch user (status 2) or was
  // killed counts as not run.
  outcome_.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line == "witness") outcome_.sawWitness = true;
    // rfind at position 0 tests the prefix; cutting the 5 characters of "seen=" leaves "SECRET in
    // CMDLINE".
    if (line.rfind("seen=", 0) == 0) outcome_.seen.push_back(line.substr(5));
  }
  return outcome_;
}

}  // namespace vqtest
