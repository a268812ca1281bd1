// Whose rights the gateway's host-check script gets, through the service's
// run body with its real command pipe and host check against the test
// gateway: the user whose client opened the channel, whoever else (root
// included) asked the service for its status meanwhile; never root, so an
// open of root's runs nothing and the check fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "Brindleway/common/constants.h"
#include "Brindleway/control/tls_context.h"
#include "Brindleway/datapath/esp_sa.h"
#include "Brindleway/fixed_network.h"
#include "Brindleway/hostcheck/host_check_files.h"
#include "Brindleway/hostcheck/security_check.h"
#include "Brindleway/password_login.h"
#include "Brindleway/protocol_version_scope.h"
#include "Brindleway/service/channel_service.h"
#include "Brindleway/service/gui_command.h"
#include "Brindleway/session_part_twins.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/log_reader.h"
#include "common/run_as_user.h"
#include "common/temp_root.h"
#include "gateway/host_check_exchange.h"
#include "gateway/negotiation_script.h"
#include "support/channel_user.h"
#include "support/conn_info_codec.h"
#include "support/registry_helpers.h"
#include "support/wire.h"

namespace brindleway {
namespace {

using vqtest::Eventually;

std::vector<uint8_t> OpenRequest(uint16_t port) {
  std::vector<uint8_t> open(1 + conn_info::kWireSize, 0);
  open[0] = VQ_OPEN_CHANNEL;
  EXPECT_TRUE(EncodeConnInfo(PasswordLogin("127.0.0.1", port), open.data() + 1));
  return open;
}

class HostCheckUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: opens the channel as another user";
    // The other user reaches the command pipe below the root.
    ::chmod(root_.path().c_str(), 0755);
    folder_ = root_.At("/service");
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(RegWriteProductValue(kScriptInterpreterValue, SCRIPT_TEST_INTERPRETER_PATH), 0);
    SetStoredServerCertCheck([](X509*) { return 1; });
  }
  void TearDown() override {
    if (service_.joinable()) {
      stop_.Set();
      service_.join();
    }
    if (HasFailure()) std::cerr << vqtest::ReadLogText();
    SetStoredServerCertCheck(nullptr);
    SetChannelUser(std::nullopt);
    esp_sa_cleanup();
  }

  // The service with its own host check, against a gateway that demands
  // one with a script that reports who ran it.
  void Start() {
    vqgw::NegotiationOptions options;
    options.insertBefore[vqgw::Step::SetIp] = play_.SetUpActions(vqgw::Md5(script_), std::nullopt, false);
    gateway_ = std::make_unique<vqgw::TlsGateway>(vqgw::GatewayOptions{.script = vqgw::HappyPathScript(options)});
    ChannelServiceSetup setup;
    tunnel_.logout = false;
    setup.tunnel = &tunnel_;
    setup.network = network_.View();
    setup.hostCheckFolder = folder_;
    service_ = std::thread([this, setup = std::move(setup)]() mutable {
      RunChannelService(stop_, platform::InstanceLock::Role::Console, std::move(setup));
    });
    ASSERT_TRUE(Eventually([] { return vqtest::InquiredChannelState() == CHANNEL_STATE_IDLE; }));
  }

  // The open, sent by a client of uid; then root asks for the status until
  // the set-up is over, as a root tool polling the service would.
  void OpenAs(uid_t uid) {
    const std::vector<uint8_t> open = OpenRequest(gateway_->Port());
    const int sent = vqtest::RunAsUser(uid, uid == 0 ? 0 : vqtest::kNobodyGid, [&open] {
      std::vector<uint8_t> reply;
      return vqtest::SendCommand(open, reply, 2000) == 0 && reply == std::vector<uint8_t>{VQ_OPEN_CHANNEL, 0, 0, 0, 0}
                 ? 0
                 : 1;
    });
    ASSERT_EQ(sent, 0);
    ASSERT_TRUE(Eventually([] {
      return vqtest::InquiredChannelState() == CHANNEL_STATE_CONNECTED ||
             vqtest::ReadLogText().find("ProcessVBS failed") != std::string::npos;
    }, std::chrono::seconds(30)));
  }

  std::string ResultSeenByTheGateway() const {
    for (const vqgw::HostCheckExchange& e : play_.Exchanges()) {
      if (e.resultTotal) return std::string(e.result.begin(), e.result.end());
    }
    return {};
  }

  vqtest::TempRoot root_;
  ProtocolVersionScope version_{0x10};
  std::string folder_;
  FixedNetwork network_;
  TunnelTwin tunnel_;
  vqtest::FakePipeServer gui_;
  const vqgw::Bytes script_ = vqgw::GzipText("identity\n");
  vqgw::HostCheckPlay play_{[this] {
    vqgw::HostCheckPlayOptions options;
    options.scriptFile = script_;
    return options;
  }()};
  std::unique_ptr<vqgw::TlsGateway> gateway_;
  platform::Event stop_{platform::Event::Reset::Manual};
  std::thread service_;
};

TEST_F(HostCheckUser, TheScriptRunsAsTheOpenerWhateverRootAsked) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenAs(vqtest::kNobodyUid));
  EXPECT_EQ(vqtest::InquiredChannelState(), CHANNEL_STATE_CONNECTED);
  const std::string id = std::to_string(vqtest::kNobodyUid);
  EXPECT_EQ(ResultSeenByTheGateway().rfind("uid=" + id + " euid=" + id + " ", 0), 0u) << ResultSeenByTheGateway();
}

TEST_F(HostCheckUser, AnOpenOfRootsRunsNoScriptAndTheCheckFails) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(OpenAs(0));
  EXPECT_TRUE(Eventually([] { return vqtest::InquiredChannelState() == CHANNEL_STATE_IDLE; }));
  EXPECT_EQ(ResultSeenByTheGateway(), "");
  EXPECT_FALSE(vqtest::PathExists(folder_ + "/" + kCheckResultFile));
  const std::string log = vqtest::ReadLogText();
  EXPECT_NE(log.find("The channel was opened by root: SecurityCheck.vbs is not run with root's rights"),
            std::string::npos);
  EXPECT_NE(log.find("ProcessVBS failed"), std::string::npos);
}

}  // namespace
}  // namespace brindleway
