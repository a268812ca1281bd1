// "update" as a program (thimbleset-headless, its dialog answered from
// VQ_UI_SCRIPT) against the test portal: the files it puts in place, the
// program it runs and the library it registers, and what a cut file leaves.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/eventually.h"
#include "common/log_reader.h"
#include "common/private_tmpfs.h"
#include "common/stored_gateway_cert.h"
#include "common/temp_root.h"
#include "gateway/portal.h"
#include "gateway/test_certs.h"
#include "gateway/tls_gateway.h"
#include "platform/disk_space.h"
#include "platform/paths/paths.h"
#include "support/url_credential.h"
#include "updater/constants.h"

namespace thimbleset {
namespace {

using vqgw::Portal;
using vqgw::PortalReply;
using vqgw::PortalRequest;

std::string Entry(const std::string& name, const std::string& url, size_t length, const std::string& extra = "") {
  return "<File><FileName>" + name + "</FileName><FileVersion>1.0.10.0000</FileVersion><Length>" +
         std::to_string(length) + "</Length><URL>" + url + "</URL>" + extra + "</File>";
}

class UpdaterUpdateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_ = vqtest::ReadFileBytes(RECORDING_INSTALLER_PATH);
    library_ = vqtest::ReadFileBytes(REGISTER_PROBE_PATH);
    ASSERT_FALSE(installer_.empty());
    ASSERT_FALSE(library_.empty());
    ::mkdir(root_.At("/portal").c_str(), 0755);
    ::mkdir(root_.At("/portal/files").c_str(), 0755);
    vqtest::WriteFileBytes(root_.At("/portal/files/qimbo.exe"), installer_);
    vqtest::WriteFileBytes(root_.At("/portal/files/libprobe.so"), library_);
    vqtest::WriteFileBytes(root_.At("/portal/files/readme.txt"), "read me\n");
    vqtest::WriteFileBytes(
        root_.At("/portal/qimbo.xml"),
        "<UpdateList>" +
            Entry("qimbo.exe", "files/qimbo.exe", installer_.size(),
                  "<Execute>YES</Execute><ExecutePar>/S \"C:\\Program Files\\x\" --quiet</ExecutePar>") +
            Entry("libprobe.so", "files/libprobe.so", library_.size(),
                  "<LocalPath>lib dir</LocalPath><Register>yes</Register>") +
            Entry("readme.txt", "files/readme.txt", 8, "<LocalPath>docs\\en</LocalPath>") + "</UpdateList>");
    vqtest::WriteFileBytes(root_.At("/ok.script"), "dialog 102 wait 1\ndialog 102 click 1\n");
    // Before any thread of the gateway runs.
    ::setenv("VQ_TEST_INSTALLER_RECORD", root_.At("/installer.record").c_str(), 1);
    ::setenv("VQ_TEST_REGISTER_RECORD", root_.At("/register.record").c_str(), 1);
    ::setenv("VQ_UI_SCRIPT", root_.At("/ok.script").c_str(), 1);
    temp_ = platform::paths::UserTempDir();
    ASSERT_FALSE(temp_.empty());

    portal_ = std::make_shared<Portal>(
        vqgw::PortalOptions{.sessionUser = "alice", .sessionId = "S1", .folder = root_.At("/portal")});
    vqgw::GatewayOptions options;
    options.portal = portal_;
    gateway_ = std::make_unique<vqgw::TlsGateway>(std::move(options));
  }
  void TearDown() override {
    gateway_.reset();
    ::unsetenv("VQ_TEST_INSTALLER_RECORD");
    ::unsetenv("VQ_TEST_REGISTER_RECORD");
    ::unsetenv("VQ_UI_SCRIPT");
  }
  // In the user's temporary folder, as the client starts it (or in folder).
  std::vector<std::string> Command(const std::string& folder = "") const {
    const std::string url = "https://" + EncodeUrlCredential("alice") + ":" + EncodeUrlCredential("S1") +
                            "@127.0.0.1:" + std::to_string(gateway_->Port()) + "/qimbo.xml";
    return {"/usr/bin/env", "-C",       folder.empty() ? temp_ : folder, THIMBLESET_HEADLESS_PATH, "update", url,
            "qimbo.exe",    "1.0.1.0000", "cookie"};
  }
  // The installer and a small file after it, whose arrival tells that the
  // installer's download ended.
  void ServeList(size_t installerLength) {
    vqtest::WriteFileBytes(root_.At("/portal/qimbo.xml"),
                           "<UpdateList>" + Entry("qimbo.exe", "files/qimbo.exe", installerLength) +
                               Entry("readme.txt", "files/readme.txt", 8) + "</UpdateList>");
  }
  // Runs an update whose installer must be refused: the readme comes, OK
  // never does, so the user leaves (here: a stop); nothing of the
  // installer is left in folder, the old one stays.
  void ExpectInstallerRefused(const std::string& folder) {
    vqtest::WriteFileBytes(folder + "/qimbo.exe", "the installed one");
    vqtest::ChildProcess updater(Command(folder));
    ASSERT_TRUE(vqtest::Eventually([&] { return vqtest::PathExists(folder + "/readme.txt"); },
                                   std::chrono::seconds(60)));
    updater.Signal(SIGTERM);
    EXPECT_EQ(updater.Wait(10000), EXIT_FAILED);
    EXPECT_EQ(vqtest::ReadFileBytes(folder + "/qimbo.exe"), "the installed one");
    EXPECT_FALSE(vqtest::PathExists(folder + "/qimbo.exe.update"));
    EXPECT_FALSE(vqtest::PathExists(root_.At("/installer.record")));
  }

  vqtest::TempRoot root_;
  std::string installer_, library_, temp_;
  std::shared_ptr<Portal> portal_;
  std::unique_ptr<vqgw::TlsGateway> gateway_;
};

TEST_F(UpdaterUpdateProcessTest, EveryFileInPlaceTheInstallerRunAndTheLibraryRegistered) {
  EXPECT_EQ(vqtest::RunProgram(Command(), 60000), EXIT_UPDATED);
  EXPECT_EQ(vqtest::ReadFileBytes(temp_ + "/qimbo.exe"), installer_);
  EXPECT_EQ(vqtest::ReadFileBytes(temp_ + "/lib dir/libprobe.so"), library_);
  EXPECT_EQ(vqtest::ReadFileBytes(temp_ + "/docs/en/readme.txt"), "read me\n");
  EXPECT_FALSE(vqtest::PathExists(temp_ + "/qimbo.exe.update"));

  // ExecutePar as separate arguments, no shell in between.
  ASSERT_TRUE(vqtest::Eventually([&] { return vqtest::PathExists(root_.At("/installer.record")); }));
  const std::string record = vqtest::ReadFileBytes(root_.At("/installer.record"));
  EXPECT_EQ(record.substr(0, record.find("session=")),
            "arg=" + temp_ + "/qimbo.exe\narg=/S\narg=C:\\Program Files\\x\narg=--quiet\n");
  // vqregsvr loaded the library from its new place, blank and all.
  ASSERT_TRUE(vqtest::Eventually([&] { return vqtest::PathExists(root_.At("/register.record")); }));
  EXPECT_EQ(vqtest::ReadFileBytes(root_.At("/register.record")), temp_ + "/lib dir/libprobe.so");

  std::vector<std::string> paths;
  for (const PortalRequest& r : portal_->Requests()) paths.push_back(r.Path());
  EXPECT_EQ(paths, (std::vector<std::string>{"/qimbo.xml", "/files/qimbo.exe", "/files/libprobe.so",
                                             "/files/readme.txt"}));
}

TEST_F(UpdaterUpdateProcessTest, ACutFileReplacesNothingAndTheRunEndsWith4) {
  PortalReply cut = PortalReply::Body(installer_);
  cut.cutAfter = installer_.size() / 2;
  portal_->AddRoute("/files/qimbo.exe", vqgw::PortalRoute::Fixed(cut));
  vqtest::WriteFileBytes(temp_ + "/qimbo.exe", "the installed one");

  vqtest::ChildProcess updater(Command());
  // The other files come; OK never does, so the user leaves (here: a stop).
  // Under a sanitizer the whole download takes some twenty seconds.
  ASSERT_TRUE(vqtest::Eventually([&] { return portal_->Requests().size() == 4; }, std::chrono::seconds(60)));
  ASSERT_TRUE(vqtest::Eventually([&] { return vqtest::PathExists(temp_ + "/docs/en/readme.txt"); },
                                 std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  updater.Signal(SIGTERM);
  EXPECT_EQ(updater.Wait(10000), EXIT_FAILED);
  EXPECT_EQ(vqtest::ReadFileBytes(temp_ + "/qimbo.exe"), "the installed one");
  EXPECT_FALSE(vqtest::PathExists(temp_ + "/qimbo.exe.update"));
  EXPECT_FALSE(vqtest::PathExists(root_.At("/installer.record")));
}

TEST_F(UpdaterUpdateProcessTest, AFileWhoseSizeIsNotItsLengthIsRefusedAndOneOfLengthZeroIsTaken) {
  const struct {
    size_t length;
    bool taken;
  } cases[] = {
      {10, false},                     // far below what arrives
      {installer_.size() - 1, false},  // one byte short of it
      {installer_.size() + 1, false},  // one byte more than arrives
      {0, true},                       // not known
      {installer_.size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ServeList(c.length);
    ::unlink((temp_ + "/readme.txt").c_str());
    ::unlink(root_.At("/installer.record").c_str());
    if (!c.taken) {
      ExpectInstallerRefused(temp_);
      continue;
    }
    EXPECT_EQ(vqtest::RunProgram(Command(), 60000), EXIT_UPDATED);
    EXPECT_EQ(vqtest::ReadFileBytes(temp_ + "/qimbo.exe"), installer_);
  }
}

// The updater's folder on a disk of its own, 24 MiB, of which a download
// may take all but the margin the rest of the system keeps.
TEST_F(UpdaterUpdateProcessTest, AnInstallerThatWouldEatTheDisksMarginIsStoppedWithItsLine) {
  constexpr uint64_t kDisk = uint64_t{24} << 20;
  const std::string folder = root_.At("/disk");
  ::mkdir(folder.c_str(), 0755);
  vqtest::PrivateTmpfs disk(folder, kDisk);
  VQ_PRIVATE_TMPFS_OR_SKIP(disk);
  // It fits the disk, not the disk and the margin; the other is larger
  // than the disk. The list says their sizes.
  const std::string line = "Download stopped: not enough disk space for " + folder + "/qimbo.exe";
  size_t lines = 0;
  for (const uint64_t size : {kDisk - platform::kFreeSpaceMargin / 2, kDisk * 2}) {
    SCOPED_TRACE(size);
    portal_->AddRoute("/files/qimbo.exe", vqgw::PortalRoute::Fixed(PortalReply::Body(std::string(size, 'i'))));
    ServeList(size);
    ::unlink((folder + "/readme.txt").c_str());
    ExpectInstallerRefused(folder);
    EXPECT_GE(disk.FreeBytes(), kDisk - 1024 * 1024);
    const std::string log = vqtest::ReadLogText();
    size_t found = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
    EXPECT_EQ(found, ++lines);
  }
}

TEST_F(UpdaterUpdateProcessTest, AListRedirectedOutOfTlsIsRefusedAndNothingRuns) {
  vqgw::PortalHttpListener plain(portal_);
  portal_->AddRoute("/plain/qimbo.xml",
                    vqgw::PortalRoute::Fixed(PortalReply::Body(vqtest::ReadFileBytes(root_.At("/portal/qimbo.xml"))),
                                             true));
  portal_->AddRoute("/qimbo.xml",
                    vqgw::PortalRoute::Fixed(PortalReply::Redirect(
                        302, "http://127.0.0.1:" + std::to_string(plain.Port()) + "/plain/qimbo.xml")));
  EXPECT_EQ(vqtest::RunProgram(Command(), 60000), EXIT_FAILED);
  const std::vector<PortalRequest> requests = portal_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].tls);
  EXPECT_FALSE(vqtest::PathExists(temp_ + "/qimbo.exe"));
  EXPECT_FALSE(vqtest::PathExists(root_.At("/installer.record")));
}

TEST_F(UpdaterUpdateProcessTest, FilesFromAGatewayShowingAnotherCertificateThanTheStoredOneAreRefused) {
  // The list's connection shows the stored certificate, every later one
  // another: someone on the path who lets the list through.
  const auto stored = vqgw::MakeTestCert(vqgw::CertKind::Valid);
  ASSERT_TRUE(vqtest::StoreGatewayCert(stored->Der()));
  gateway_.reset();
  vqgw::GatewayOptions options;
  options.cert = stored;
  options.newCertEachConnection = true;
  options.portal = portal_;
  gateway_ = std::make_unique<vqgw::TlsGateway>(std::move(options));
  vqtest::WriteFileBytes(temp_ + "/qimbo.exe", "the installed one");

  vqtest::ChildProcess updater(Command());
  // The list and the three files were each asked for a connection; the
  // files never come, so the user leaves (here: a stop).
  ASSERT_TRUE(gateway_->WaitConnections(4, 60000));
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(gateway_->WaitFinished(i, 60000));
  updater.Signal(SIGTERM);
  EXPECT_EQ(updater.Wait(10000), EXIT_FAILED);

  std::vector<std::string> paths;
  for (const PortalRequest& r : portal_->Requests()) paths.push_back(r.Path());
  EXPECT_EQ(paths, std::vector<std::string>{"/qimbo.xml"});
  EXPECT_EQ(vqtest::ReadFileBytes(temp_ + "/qimbo.exe"), "the installed one");
  for (const char* left : {"/qimbo.exe.update", "/lib dir/libprobe.so.update", "/lib dir/libprobe.so",
                           "/docs/en/readme.txt.update", "/docs/en/readme.txt"}) {
    EXPECT_FALSE(vqtest::PathExists(temp_ + left)) << left;
  }
  EXPECT_FALSE(vqtest::PathExists(root_.At("/installer.record")));
  EXPECT_FALSE(vqtest::PathExists(root_.At("/register.record")));
}

}  // namespace
}  // namespace thimbleset
