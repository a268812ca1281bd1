// Secret words handed from one program to the one it starts, in the
// environment: what the starter shows and hands, and what the started
// program takes back from a variable as written or as anything else.
#include "support/secret_arguments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using support::kSecretArgumentsVariable;
using Words = std::vector<std::string>;

// What a program started with argv and this environment entry takes.
Words Take(const Words& argv, const std::string& entry) {
  std::vector<const char*> pointers;
  for (const std::string& word : argv) pointers.push_back(word.c_str());
  const size_t equals = entry.find('=');
  ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  return support::TakeSecretArguments(static_cast<int>(pointers.size()), pointers.data());
}

TEST(SecretArguments, SecretWordsLeaveTheCommandLineAndComeBackWhole) {
  const std::string awkward = std::string("a,b:c=d\n\"e\" 'f' \xC3\xA9 ") + std::string(127, 'x');
  support::SecretCommand command;
  command.Add("/opt/x/bin/program");
  command.Add("-c");
  command.AddSecret(awkward);
  command.Add("-k");
  command.AddSecret("");  // nothing to hide
  command.Add("-o");
  command.AddSecret("1234");
  EXPECT_EQ(command.Argv(), (Words{"/opt/x/bin/program", "-c", "", "-k", "", "-o", ""}));
  const std::vector<std::string> environment = command.Environment();
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0].rfind(std::string(kSecretArgumentsVariable) + "=", 0), 0u);
  EXPECT_EQ(environment[0].find("1234"), std::string::npos) << environment[0];

  EXPECT_EQ(Take(command.Argv(), environment[0]), (Words{"/opt/x/bin/program", "-c", awkward, "-k", "", "-o", "1234"}));
  // Gone, so that what the program starts in turn does not get it.
  EXPECT_EQ(std::getenv(kSecretArgumentsVariable), nullptr);
}

TEST(SecretArguments, NoSecretNoVariable) {
  support::SecretCommand command;
  command.Add("program");
  command.AddSecret("");
  EXPECT_TRUE(command.Environment().empty());
  ::unsetenv(kSecretArgumentsVariable);
  const char* argv[] = {"program", "-c", "typed"};
  EXPECT_EQ(support::TakeSecretArguments(3, argv), (Words{"program", "-c", "typed"}));
}

// A variable the starter did not write that way fills nothing, is removed
// all the same, and never takes the program's own name or a typed word.
TEST(SecretArguments, AnythingElseFillsNothing) {
  const Words argv{"program", "-c", "", "-k", "typed"};
  struct Case {
    const char* what;
    std::string value;
    Words taken;
  };
  const Case cases[] = {
      {"empty", "", argv},
      {"no index", ":41", argv},
      {"no colon", "241", argv},
      {"odd hex", "2:414", argv},
      {"not hex", "2:4g", argv},
      {"empty word", "2:", argv},
      {"index not a number", "x:41", argv},
      {"huge index", "99999999999999999999:41", argv},
      {"trailing separator", "2:41,", argv},
      {"one bad item spoils all", "2:41,4:zz", argv},
      {"index beyond argv", "5:41", argv},
      {"the program's name", "0:41", argv},
      {"a typed word stays", "4:41", argv},
      {"as written", "2:41", Words{"program", "-c", "A", "-k", "typed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Take(argv, std::string(kSecretArgumentsVariable) + "=" + c.value), c.taken);
    EXPECT_EQ(std::getenv(kSecretArgumentsVariable), nullptr);
  }
}

}  // namespace
