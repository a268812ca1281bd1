/*
 * Installs a fake client program under a temporary root and reads back what it recorded when run.
 * InstallFakeClient stores QIMBO_HOME in the product settings and writes a shell script that saves
 * its working folder, its NUL-separated arguments and the secret-arguments variable in run.*
 * files. The cwd and argv files are first written as .tmp and renamed, argv before cwd, so once
 * ClientRan sees run.cwd both are complete. The Client* readers parse these files, and the log
 * readers flush CxLog and decode its UTF-16 file.
 */
#include "Wendle/wendle_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Wendle/cx_log.h"
#include "common/eventually.h"
#include "platform/paths/paths.h"
#include "platform/text/utf16.h"
#include "support/registry_helpers.h"
#include "support/secret_arguments.h"

namespace vqtest {

namespace {

TempRoot& RootOf(std::optional<TempRoot>& own, TempRoot* existing) {
  // An existing root is used as given; otherwise the fixture makes and owns one.
  if (existing) return *existing;
  own.emplace();
  return *own;
}

}  // namespace

WendleRoot::WendleRoot(TempRoot* existing) : root_(RootOf(own_, existing)) {}

void WendleRoot::InstallFakeClient() {
  if (RegWriteProductValue("QIMBO_HOME", kClientHome) != 0) throw std::runtime_error("QIMBO_HOME");
  const std::string bin = root_.At(std::string(kClientHome) + "/bin");
  std::filesystem::create_directories(bin);
  const std::string program = bin + "/Marrowlantern";
  // Arguments NUL-separated, so blanks and line ends show as they came.
  WriteFileBytes(program,
                 "#!/bin/sh\n"
                 "out=\"$(dirname \"$0\")/run\"\n"
                 "pwd > \"$out.cwd.tmp\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.argv.tmp\"\n"
                 "printf '%s' \"$VQ_SECRET_ARGUMENTS\" > \"$out.env\"\n"
                 "mv \"$out.argv.tmp\" \"$out.argv\"; mv \"$out.cwd.tmp\" \"$out.cwd\"\n");
  ::chmod(program.c_str(), 0755);
}

bool WendleRoot::ClientRan() {
  return std::filesystem::exists(root_.At(std::string(kClientHome) + "/bin/run.cwd"));
}

std::vector<std::string> WendleRoot::ClientArgv(bool wait) {
  if (wait) Eventually([&] { return ClientRan(); });
  if (!ClientRan()) return {};
  const std::string bytes = ReadFileBytes(root_.At(std::string(kClientHome) + "/bin/run.argv"));
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each argument ends with its own NUL from printf, so every word is taken and nothing follows
    // the last NUL.
    if (bytes[i] == '\0') {
      out.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> WendleRoot::ClientWords() {
  std::vector<std::string> words = ClientArgv();
  const std::string handed = ReadFileBytes(root_.At(std::string(kClientHome) + "/bin/run.env"));
  // An empty variable means no secret arguments were handed over.
  if (handed.empty()) return words;
  std::vector<const char*> argv{"Marrowlantern"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  ::setenv(support::kSecretArgumentsVariable, handed.c_str(), 1);
  std::vector<std::string> taken = support::TakeSecretArguments(static_cast<int>(argv.size()), argv.data());
  // Drops the program name that was put first for TakeSecretArguments.
  taken.erase(taken.begin());
  return taken;
}

std::string WendleRoot::ClientCwd() {
  std::string cwd = ReadFileBytes(root_.At(std::string(kClientHome) + "/bin/run.cwd"));
  // Drops the line end that pwd adds.
  if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
  return cwd;
}

void WendleRoot::HoldClientLock() {
  if (clientLock_.Acquire("Global\\VardenlowMarrowlantern", platform::InstanceLock::Role::Console) != 0)
    throw std::runtime_error("client lock");
}

std::string WendleRoot::WendleLogBytes() {
  CxLog* log = CxLog::Instance();
  log->Flush();
  return ReadFileBytes(log->path());
}

std::string WendleRoot::WendleLogText() {
  const std::string bytes = WendleLogBytes();
  // Fewer than 2 bytes give empty text; otherwise the two leading bytes are skipped before
  // decoding.
  if (bytes.size() < 2) return {};
  return Utf16ToUtf8(Utf16FromLeBytes(bytes.substr(2)));
}

}  // namespace vqtest
