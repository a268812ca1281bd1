#include "updater/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace thimbleset {
namespace {

const std::string kUrl = "https://YQBsAGkAYwBlAA%3D%3D:UwAxAA%3D%3D@127.0.0.1:4433/qimbo.xml";

std::vector<std::string> Words(std::vector<std::string> words) { return words; }

TEST(CommandLineTest, FiveOrSixWordsWithAModeWord) {
  const struct {
    std::vector<std::string> words;
    bool parses;
  } cases[] = {
      {{"check", kUrl, "qimbo.exe", "1.0.1.0000"}, false},
      {{"check", kUrl, "qimbo.exe", "1.0.1.0000", "cookie", "1234", "extra"}, false},
      {{}, false},
      {{"check", kUrl, "qimbo.exe", "1.0.1.0000", "cookies"}, false},
      {{"check", kUrl, "qimbo.exe", "1.0.1.0000", ""}, false},
      {{"check", kUrl, "qimbo.exe", "1.0.1.0000", "cookie"}, true},
      {{"CHECK", kUrl, "qimbo.exe", "1.0.1.0000", "Cookie"}, true},
      {{"Update", kUrl, "qimbo.exe", "1.0.1.0000", "PASSWORD", "1234"}, true},
      {{"install", kUrl, "qimbo.exe", "1.0.1.0000", "password"}, true},  // the verb is judged later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.size());
    EXPECT_EQ(ParseCommandLine(c.words).has_value(), c.parses);
  }
}

TEST(CommandLineTest, WordsLandInTheirFields) {
  auto line = ParseCommandLine(Words({"CHECK", kUrl, "qimbo.exe", "1.0.1.0000", "Cookie"}));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->verb, Verb::Check);
  EXPECT_EQ(line->listUrl, kUrl);
  EXPECT_EQ(line->installerName, "qimbo.exe");
  EXPECT_EQ(line->productVersion, "1.0.1.0000");
  EXPECT_EQ(line->mode, CredentialMode::Cookie);
  EXPECT_EQ(line->pin, "");

  line = ParseCommandLine(Words({"uPdAtE", kUrl, "q.exe", "2", "Password", "12\xB0\xA1"}));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->verb, Verb::Update);
  EXPECT_EQ(line->mode, CredentialMode::Password);
  EXPECT_EQ(line->pin, "12\xB0\xA1");

  line = ParseCommandLine(Words({"checkx", kUrl, "q.exe", "2", "cookie", ""}));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->verb, Verb::Other);
  EXPECT_EQ(line->pin, "");
}

TEST(CommandLineTest, ALongPinIsCutTo127Bytes) {
  const std::string pin = std::string(126, '7') + "89" + std::string(200, 'x');
  for (const size_t length : {size_t{127}, size_t{128}, pin.size()}) {
    SCOPED_TRACE(length);
    const auto line = ParseCommandLine(Words({"check", kUrl, "q.exe", "1", "cookie", pin.substr(0, length)}));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->pin, pin.substr(0, 127));
  }
}

// argv as the kernel lays it out: the words back to back in one block.
class ArgumentBlock {
 public:
  explicit ArgumentBlock(const std::vector<std::string>& words) {
    for (const std::string& w : words) block_.insert(block_.end(), w.c_str(), w.c_str() + w.size() + 1);
    size_t offset = 0;
    for (const std::string& w : words) {
      argv_.push_back(block_.data() + offset);
      offset += w.size() + 1;
    }
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(argv_.size() - 1); }
  char** argv() { return argv_.data(); }
  std::string Text() const { return std::string(block_.begin(), block_.end()); }

 private:
  std::vector<char> block_;
  std::vector<char*> argv_;
};

TEST(CommandLineTest, CredentialsAreOverwrittenInPlace) {
  ArgumentBlock args({"Thimbleset", "check", "https://QUJD:REVG@gw.example:443/list@x.xml", "qimbo.exe",
                      "1.0.1.0000", "cookie", "SECRETPIN"});
  HideCredentialArguments(args.argc(), args.argv());
  EXPECT_EQ(std::string(args.argv()[2]), "https://*********@gw.example:443/list@x.xml");
  EXPECT_EQ(std::string(args.argv()[6]), "*********");
  EXPECT_EQ(std::string(args.argv()[3]), "qimbo.exe");
  const std::string text = args.Text();
  EXPECT_EQ(text.find("QUJD"), std::string::npos);
  EXPECT_EQ(text.find("REVG"), std::string::npos);
  EXPECT_EQ(text.find("SECRETPIN"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\0'), 7);  // still seven words
}

TEST(CommandLineTest, NothingToHideLeavesTheWordsAsTheyAre) {
  ArgumentBlock args({"Thimbleset", "check", "https://gw.example/a@b/list.xml", "qimbo.exe", "1", "cookie"});
  const std::string before = args.Text();
  HideCredentialArguments(args.argc(), args.argv());
  EXPECT_EQ(args.Text(), before);
  ArgumentBlock shortArgs({"Thimbleset"});
  HideCredentialArguments(shortArgs.argc(), shortArgs.argv());
}

}  // namespace
}  // namespace thimbleset
