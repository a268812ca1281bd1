// Secrets one program of the suite hands to another that it starts: the web
// control starting the client (portal session, USB-key PIN), the client
// starting the updater (the list URL with the user's credential, the PIN).
//
// A command line can be read by every local user in /proc/PID/cmdline, from
// the exec on, before the started program's main has any say, so a secret
// word never goes there: the starter leaves it empty in the argument vector
// and puts it in the started program's environment, whose /proc file only
// the same user (and root) may read. The started program takes the words
// back first thing in main and removes the variable, so that the programs
// it starts in turn (a browser, a script, the installer) do not inherit it.
//
// The environment rather than an inherited descriptor: every start that
// carries a secret is a plain exec by the same user (posix_spawn or
// fork+exec, no elevator, no shell), which keeps the environment as given.
// The only elevated start, the installer through ShellExecute "runas",
// whose elevator clears the environment, carries no secret.
//
// The variable holds "INDEX:HEX" items joined by ',': the word's place in
// the argument vector (argv[0] is the program) and its bytes in hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace support {

inline constexpr char kSecretArgumentsVariable[] = "VQ_SECRET_ARGUMENTS";

// The starter's side: an argument vector built word by word.
class SecretCommand {
 public:
  void Add(std::string word);
  // A word that must not show in the started program's command line; an
  // empty one has nothing to hide.
  void AddSecret(std::string word);

  // The vector to exec: every secret word empty in its place.
  const std::vector<std::string>& Argv() const { return argv_; }
  // "VQ_SECRET_ARGUMENTS=..." for the started program's environment; none
  // when there is no secret word.
  std::vector<std::string> Environment() const;

 private:
  std::vector<std::string> argv_;
  std::vector<std::pair<size_t, std::string>> secrets_;
};

// The started program's side, first thing in main, before any thread: the
// words of argv with the handed secrets back in their places. A secret
// fills only a word that is empty in argv and lies inside it; a variable
// that does not read as written above fills nothing. Either way its bytes
// are overwritten and it is removed from the environment.
std::vector<std::string> TakeSecretArguments(int argc, const char* const argv[]);

}  // namespace support
