// The command line the web control starts the client application with
// ("-d -h HOST -p PORT -u USER -c SESSION", "-k PIN" or "-o PIN" added for a
// USB key), read with the option string "h:p:u:s:c:dqk:o:w".
//
// Each value is converted to the ANSI code page before it is stored; a value
// that does not fit its conn_info field after conversion (host 255, user 63,
// secrets 127 bytes), or that the code page cannot hold, is refused with a
// LOG_ERR line naming the option and leaves the field as it was: a cut
// password or host would only fail later, somewhere less clear.
#pragma once

#include <string>
#include <vector>

#include "support/conn_info.h"

namespace client {

struct CommandLine {
  conn_info conn;             // host, port, auth_type, init, secrets; user apart
  bool userGiven = false;     // -u had a value that was taken
  std::string user;           // for SetConnUser
  bool webStart = false;      // -d
  bool noAutoConnect = false; // -q
};

// ProcessCommandLine's parse, into a copy of conn (the record so far).
CommandLine ParseCommandLine(int argc, const char* const argv[], const conn_info& conn);

// Overwrites, in the process's own argument strings, the values of -s, -c,
// -k and -o (password, portal session, PIN), which every local user could
// otherwise read in /proc/PID/cmdline. Copy the words first.
void HideSecretArguments(int argc, char* argv[]);

// The program's arguments, taken first thing in main (a copy that hands
// over to the first one lives with its command line too): the secrets a
// starting program handed in the environment put back in their places and
// the variable removed (support/secret_arguments.h), then the typed values
// of -s, -c, -k and -o hidden in the process's own strings. The program
// goes on with this copy. What a person typed shows in /proc until main
// runs; the suite's own programs hand their secrets as above.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char* argv[]);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  // NULL-terminated, as main's.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace client
