#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "client/store/process_store.h"
#include "common/child_process.h"
#include "store_fixture.h"

namespace {

// Runs the tool in the test's root; its standard output.
std::string RunTool(const std::string& args, int* status) {
  const std::string command = std::string(VQSTORE_PATH) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

class ClientStoreToolTest : public storetest::StoreTest {};

TEST_F(ClientStoreToolTest, AddDumpDeleteAndADamagedFile) {
  int status = -1;
  RunTool("add work bob gw.example 443 s3cret", &status);
  EXPECT_EQ(status, 0);
  RunTool("add work bob gw.example 443", &status);
  EXPECT_EQ(status, 1);
  RunTool("add plain alice 10.0.0.1 4433", &status);
  EXPECT_EQ(status, 0);

  std::string dump = RunTool("dump", &status);
  EXPECT_EQ(status, 0);
  const size_t work = dump.find("connection work\n");
  const size_t plain = dump.find("connection plain\n");
  ASSERT_NE(work, std::string::npos) << dump;
  ASSERT_NE(plain, std::string::npos) << dump;
  ASSERT_LT(work, plain);
  const std::string workPart = dump.substr(work, plain - work);
  const std::string plainPart = dump.substr(plain);
  EXPECT_NE(workPart.find("  host: gw.example\n"), std::string::npos) << dump;
  EXPECT_NE(workPart.find("  secret opens: yes\n"), std::string::npos) << dump;
  EXPECT_NE(plainPart.find("  secret opens: none\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("s3cret"), std::string::npos);

  RunTool("delete plain", &status);
  EXPECT_EQ(status, 0);
  RunTool("delete plain", &status);
  EXPECT_EQ(status, 1);
  RunTool("add", &status);
  EXPECT_EQ(status, 2);

  const std::string file = client::XmlConfigPath();
  vqtest::WriteFileBytes(file, "garbage\n");
  dump = RunTool("dump", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(dump.find("no saved connections\n"), std::string::npos) << dump;
  EXPECT_EQ(vqtest::ReadFileBytes(file + ".bad"), "garbage\n");
}

// Hostile or broken store files, each through the tool as its own process
// with a bound on how long it may take: a crash shows as a signal, a hang
// as no exit at all.
struct HostileFile {
  const char* name;
  void (*make)(const std::string& file);
  int status;              // the tool's exit status
  const char* dumpHolds;   // in its output ("" for nothing)
};
void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }


// 100,000 elements nested in an alias: some 700 KB.
void DeepAlias(const std::string& file) { vqtest::WriteFileBytes(file, storetest::DeeplyNested(100000)); }

class ClientStoreToolHostile : public storetest::StoreTest, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(ClientStoreToolHostile, DumpNeitherCrashesNorHangsAndLeavesWhatItCannotRead) {
  const HostileFile& c = GetParam();
  const std::string file = client::XmlConfigPath();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  c.make(file);
  const auto type = std::filesystem::symlink_status(file).type();
  const std::string out = root_.At("/dump.out");
  EXPECT_EQ(vqtest::RunProgramTo(out, {VQSTORE_PATH, "dump"}, 60000), c.status);
  EXPECT_NE(vqtest::ReadFileBytes(out).find(c.dumpHolds), std::string::npos) << vqtest::ReadFileBytes(out);
  EXPECT_EQ(std::filesystem::symlink_status(file).type(), type);
  EXPECT_FALSE(vqtest::PathExists(file + client::kXmlConfigBadSuffix));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ClientStoreToolHostile,
    ::testing::Values(HostileFile{"DeepAlias", DeepAlias, 0, "connection good\n  user: bob\n"},
                      HostileFile{"Fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, 1, ""},
                      HostileFile{"LinkToDevZero",
                                  [](const std::string& f) { std::filesystem::create_symlink("/dev/zero", f); }, 1, ""},
                      HostileFile{"Latin1WithoutDeclaration",
                                  [](const std::string& f) {
                                    vqtest::WriteFileBytes(f, storetest::Fixture("latin1_undeclared.xml"));
                                  },
                                  0, "connection Z\xef\xbf\xbdrich\n  user: J\xef\xbf\xbdrgen\n"}),
    [](const ::testing::TestParamInfo<HostileFile>& info) { return std::string(info.param.name); });

// The temporary file of a save that was killed half-way, sealed secret and
// all, goes at the next save; the same name of a process that still runs
// stays.
TEST_F(ClientStoreToolTest, TheNextSaveRemovesTheTempFileOfAKilledSave) {
  int status = -1;
  RunTool("add work bob gw.example 443 s3cret", &status);
  ASSERT_EQ(status, 0);
  const std::string file = client::XmlConfigPath();
  // A writer killed before it could rename its file: a pid that has ended.
  vqtest::ChildProcess killed({"/bin/sleep", "60"});
  const pid_t dead = killed.pid();
  killed.Signal(SIGKILL);
  ASSERT_EQ(killed.Wait(60000), -SIGKILL);
  const std::string stale = file + ".tmp." + std::to_string(dead) + ".0";
  const std::string running = file + ".tmp." + std::to_string(::getpid()) + ".0";
  vqtest::WriteFileBytes(stale, vqtest::ReadFileBytes(file));
  vqtest::WriteFileBytes(running, "in use");

  RunTool("add plain alice 10.0.0.1 4433", &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(vqtest::PathExists(stale));
  EXPECT_TRUE(vqtest::PathExists(running));
}

}  // namespace
