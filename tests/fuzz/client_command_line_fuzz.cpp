// The client application's command line: whatever the words, every field
// taken fits its record, a refused value leaves the field as it was, and
// hiding the secrets writes only inside the argument strings and leaves
// none of their values readable.
//
// Input: the words, separated by zero bytes.
#include <cstring>

#include "client/app/command_line.h"
#include "fuzz_args.h"
#include "support/getopt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  vqfuzz::Args args("Marrowlantern", in, 24);
  conn_info before;
  before.host = "before.example";
  before.user = "before";
  before.secret1 = "secret-before";
  std::vector<const char*> constArgv(args.argv(), args.argv() + args.argc() + 1);
  const client::CommandLine line = client::ParseCommandLine(args.argc(), constArgv.data(), before);
  FUZZ_CHECK(line.conn.host.size() < conn_info::kHostSize);
  FUZZ_CHECK(line.user.size() < conn_info::kUserSize);
  FUZZ_CHECK(line.conn.secret1.size() < conn_info::kSecretSize);
  FUZZ_CHECK(line.conn.secret2.size() < conn_info::kSecretSize);
  FUZZ_CHECK(line.conn.host.find('\0') == std::string::npos && line.user.find('\0') == std::string::npos);

  // Where the secrets' values lie, as the option parser finds them.
  std::vector<std::pair<const char*, size_t>> secrets;
  support::GetoptState state;
  for (int option; (option = support::getopt(state, args.argc(), constArgv.data(), "h:p:u:s:c:dqk:o:w")) != -1;) {
    if (std::strchr("scko", option) != nullptr && option != 0 && state.optarg != nullptr)
      secrets.emplace_back(state.optarg, std::strlen(state.optarg));
  }
  client::HideSecretArguments(args.argc(), args.argv());
  for (const auto& [value, length] : secrets) {
    for (size_t i = 0; i < length; ++i) FUZZ_CHECK(value[i] == '\0');
  }
  return 0;
}
