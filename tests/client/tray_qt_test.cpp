// The tray menu as Qt widgets under QT_QPA_PLATFORM=offscreen: its actions
// by objectName (the command id), a click that reaches the tunnel service,
// and pictures of the tray (icon, tip) with its menu, in English and
// Chinese, at status 1 and at 4 with both run-time items; the icon's
// single and double click, on a real tray on the X display.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/main_window.h"
#include "client/ui/login_dialog.h"
#include "client/ui/network_info_dialog.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "platform/shell/find_program.h"
#include "common/screenshot_dir.h"
#include "qt_client_fixture.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;
using Bytes = FakePipeServer::Bytes;
using platform::shell::FindProgramInPath;

class ClientTrayQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void SetUp() override {
    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_BUILD_DIR;
    StartClient(std::string(VQ_CLIENT_BUILD_DIR) + "/res", settings, Argv({"Marrowlantern"}));
  }

  void Tick() {
    app_->Window()->OnTimer();
    host_->ProcessEvents();
  }
  QAction* Action(int command) {
    QMenu* menu = host_->TrayMenuWidget();
    if (!menu) return nullptr;
    return menu->findChild<QAction*>(QString::number(command));
  }

  // The tray as a person sees it: the icon and its tip over the open menu.
  void SaveScreenshot(const std::string& name) {
    QMenu* menu = host_->TrayMenuWidget();
    ASSERT_NE(menu, nullptr);
    menu->adjustSize();
    QWidget panel;
    panel.setObjectName("trayPanel");
    auto* column = new QVBoxLayout(&panel);
    auto* row = new QHBoxLayout();
    auto* icon = new QLabel();
    const QPixmap picture = host_->Picture(host_->TrayIconId());
    ASSERT_FALSE(picture.isNull()) << "no picture for icon " << host_->TrayIconId();
    icon->setPixmap(picture);
    row->addWidget(icon);
    auto* tip = new QLabel(QString::fromStdString(host_->TrayTip()));
    tip->setStyleSheet("QLabel { background: #ffffe1; border: 1px solid #767676; padding: 2px 4px; }");
    row->addWidget(tip);
    row->addStretch();
    column->addLayout(row);
    auto* menuPicture = new QLabel();
    menuPicture->setPixmap(menu->grab());
    column->addWidget(menuPicture);
    panel.adjustSize();
    const std::string dir = vqtest::ScreenshotDir();
    const std::string path = dir + "/" + name + "_" + std::to_string(GetParam()) + ".png";
    ASSERT_TRUE(panel.grab().save(QString::fromStdString(path), "PNG")) << path;
  }

  TempRoot root_;
  FakeTunnelService service_;
};

TEST_P(ClientTrayQt, TheMenusActionsCarryTheCommandIdsAndDisconnectReachesTheService) {
  service_.status = 4;
  Tick();
  QAction* disconnect = Action(client::ID_DISCONNECT);
  QAction* connect = Action(client::ID_CONNECT);
  ASSERT_NE(disconnect, nullptr);
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(disconnect->isEnabled());
  EXPECT_FALSE(connect->isEnabled());
  ASSERT_NE(host_->TrayIcon(), nullptr);
  EXPECT_EQ(host_->TrayIcon()->property("iconId").toInt(), 104);

  disconnect->trigger();
  host_->ProcessEvents();
  EXPECT_EQ(service_.Commands(), (std::vector<Bytes>{{VQ_CLOSE_CHANNEL}, {VQ_SET_AUTO_LOGON, 0, 0}}));
  EXPECT_FALSE(Action(client::ID_DISCONNECT)->isEnabled());
  EXPECT_TRUE(Action(client::ID_CONNECT)->isEnabled());
}

TEST_P(ClientTrayQt, ScreenshotsAtDisconnectedAndConnectedWithTheRunTimeItems) {
  service_.status = 1;
  Tick();
  EXPECT_EQ(host_->TrayIconId(), 102);
  SaveScreenshot("client_tray_menu_disconnected");

  service_.status = 4;
  service_.received = 12;
  app_->Window()->InsertChangePasswordItem();
  app_->Window()->InsertPortalItem("Company Portal", "公司门户");
  Tick();
  EXPECT_EQ(host_->TrayIconId(), 141);
  ASSERT_NE(Action(client::ID_PORTAL), nullptr);
  ASSERT_NE(Action(client::ID_CHANGE_PASSWORD), nullptr);
  EXPECT_EQ(Action(client::ID_PORTAL)->text().toStdString(), GetParam() == 2052 ? "公司门户" : "Company Portal");
  SaveScreenshot("client_tray_menu_connected");
}

// The left button on the tray icon as a person uses it. On the X display a
// real tray holds the icon (trayer: openbox has no tray of its own) and the
// clicks go to the icon's window through Qt's input path, where a menu
// popped up takes the mouse. Offscreen there is no tray: the icon's
// activations come as that path sends them, the press before the double
// click.
class ClientTrayClicks : public ClientTrayQt {
 protected:
  void SetUp() override {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    onX_ = platform != nullptr && std::string(platform) == "xcb";
    if (onX_) {
      const std::string trayer = FindProgramInPath("trayer");
      ASSERT_FALSE(trayer.empty()) << "trayer is missing (scripts/install-deps)";
      tray_ = std::make_unique<ChildProcess>(std::vector<std::string>{
          trayer, "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24"});
    }
    ClientTrayQt::SetUp();
    // The login dialog that opens at start is closed: what a click opens is
    // looked for afterwards.
    host_->ProcessEvents();
    client::CloseLoginDialog(*app_);
    host_->ProcessEvents();
    ASSERT_EQ(client::FindLoginDialog(*host_), nullptr);
    if (onX_) {
      ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray on the display";
      // The tray may have come up after the client: the icon is added
      // again, as when the tray comes back.
      host_->DeliverTrayEvent(ui::TrayEvent::TrayAvailableAgain);
      host_->ProcessEvents();
      ASSERT_TRUE(WaitFor([this] { return IconWindow() != nullptr; })) << "the icon is not in the tray";
      ASSERT_TRUE(QTest::qWaitForWindowExposed(IconWindow()));
    }
  }
  void TearDown() override {
    ClientTrayQt::TearDown();
    tray_.reset();
  }

  bool WaitFor(const std::function<bool()>& done) {
    return Eventually([&] {
      host_->ProcessEvents();
      return done();
    });
  }
  // The window Qt gives the icon inside the tray.
  QWindow* IconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (QByteArray(w->metaObject()->className()) == "QSystemTrayIconSys" && w->isVisible()) return w->windowHandle();
    return nullptr;
  }
  void DoubleClickIcon() {
    if (onX_) {
      QTest::mouseDClick(IconWindow(), Qt::LeftButton);
    } else {
      emit host_->TrayIcon()->activated(QSystemTrayIcon::Trigger);
      emit host_->TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    }
    host_->ProcessEvents();
  }
  void ClickIcon() {
    if (onX_) {
      QTest::mouseClick(IconWindow(), Qt::LeftButton);
    } else {
      emit host_->TrayIcon()->activated(QSystemTrayIcon::Trigger);
    }
    host_->ProcessEvents();
  }
  bool MenuShown() { return host_->PopupWidget() != nullptr && host_->PopupWidget()->isVisible(); }
  // A double-click's time passes on the host's clock.
  void LetTheDoubleClickTimePass() {
    clock_.Advance(QApplication::doubleClickInterval());
    host_->ProcessEvents();
  }

  bool onX_ = false;
  std::unique_ptr<ChildProcess> tray_;
};

TEST_P(ClientTrayClicks, DoubleClickOpensLoginWhenNotConnectedAndNetworkInformationWhenConnected) {
  service_.status = 1;
  Tick();
  DoubleClickIcon();
  EXPECT_TRUE(WaitFor([this] { return client::FindLoginDialog(*host_) != nullptr; })) << "no login dialog";
  EXPECT_FALSE(MenuShown()) << "a double-click shows no menu";
  LetTheDoubleClickTimePass();
  EXPECT_FALSE(MenuShown()) << "nor later";
  client::CloseLoginDialog(*app_);
  host_->ProcessEvents();

  service_.status = 4;
  Tick();
  DoubleClickIcon();
  EXPECT_TRUE(WaitFor([this] { return host_->FindDialog(client::IDD_NETWORK_INFO) != nullptr; }))
      << "no Network Information";
  EXPECT_EQ(client::FindLoginDialog(*host_), nullptr);
  LetTheDoubleClickTimePass();
  EXPECT_FALSE(MenuShown());
}

TEST_P(ClientTrayClicks, ASingleClickShowsTheMenuOnceNoSecondClickCame) {
  service_.status = 1;
  Tick();
  ClickIcon();
  EXPECT_FALSE(MenuShown()) << "the second click of a double-click may still come";
  LetTheDoubleClickTimePass();
  ASSERT_TRUE(WaitFor([this] { return MenuShown(); })) << "no menu after a single click";
  QMenu* menu = host_->PopupWidget();
  QAction* connect = menu->findChild<QAction*>(QString::number(client::ID_CONNECT));
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(connect->isEnabled());
  // Its item by mouse: Connect opens the login dialog.
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(connect).center());
  EXPECT_TRUE(WaitFor([this] { return client::FindLoginDialog(*host_) != nullptr; }));
  EXPECT_EQ(host_->FindDialog(client::IDD_NETWORK_INFO), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, ClientTrayClicks, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

INSTANTIATE_TEST_SUITE_P(Languages, ClientTrayQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

}  // namespace
