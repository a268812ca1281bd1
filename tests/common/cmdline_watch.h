// Another local user reading every process's command line, as anyone may
// (/proc/PID/cmdline), over and over while a test runs: a forked child that
// switches to uid 65534 (only root can) and reads /proc/*/cmdline in a
// loop until it is stopped. It reports the command lines in which it saw
// one of the secrets, and whether it ever saw the witness, a word that does
// show in the watched program's command line: a watch that could read
// nothing (no root, /proc mounted with hidepid) finds no secret either, and
// must not pass for one that found none.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vqtest {

// Secrets that no other process on the machine carries by chance: the
// prefix and random hexadecimal digits.
std::string UniqueSecret(const std::string& prefix);

class CmdlineWatch {
 public:
  struct Result {
    bool ran = false;          // it read /proc as the other user until stopped
    bool sawWitness = false;
    std::vector<std::string> seen;  // "SECRET in CMDLINE" (NULs as blanks)
  };

  CmdlineWatch(std::vector<std::string> secrets, std::string witness);
  ~CmdlineWatch();
  CmdlineWatch(const CmdlineWatch&) = delete;
  CmdlineWatch& operator=(const CmdlineWatch&) = delete;

  // Waits (up to 10 s) until the watcher finished its first pass over
  // /proc; false when it could not start.
  bool Started();
  // Ends the watch after the pass that runs; what it saw.
  Result Stop();

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int stop_ = -1;
  int report_ = -1;
  bool stopped_ = false;
  Result outcome_{};
};

}  // namespace vqtest
