// A ClientApp run in-process on the Qt host (offscreen, or on the display
// the run was given), started from a command line the test chooses and shut
// down after each test, before the test's own services and root go.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/app/client_app.h"
#include "client_fixture.h"
#include "platform/sync/clock.h"
#include "platform/ui/qt/qt_host.h"

namespace vqtest {

template <typename Base = ::testing::Test>
class QtClientTest : public Base {
 protected:
  // uiLog, when given, receives the host's UI log from before the start.
  void StartClient(const std::string& resDir, const client::ClientApp::Settings& settings,
                   Argv argv, const std::string& uiLog = {}) {
    host_ = std::make_unique<platform::ui::QtHost>(clock_, resDir);
    if (!uiLog.empty()) host_->SetLogFile(uiLog);
    app_ = std::make_unique<client::ClientApp>(*host_, settings);
    ASSERT_TRUE(app_->Start(argv.argc(), argv.argv()));
    host_->ProcessEvents();
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
    app_.reset();
    host_.reset();
  }

  platform::FakeClock clock_;
  std::unique_ptr<platform::ui::QtHost> host_;
  std::unique_ptr<client::ClientApp> app_;
};

}  // namespace vqtest
