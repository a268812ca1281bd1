// The client's windows as a person meets them on a desktop: the program
// started in-process with the Qt host (offscreen, and once more on a real X
// display with a window manager), a fake tunnel service, each window opened
// by a mouse click on the tray menu's item. Every window and box carries the
// product's icon, boxes are as wide as their titles, a window opened from
// the tray comes up in front of the Login dialog, the Log window shows one
// log line a row, and the texts chosen in code are in the UI language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <string>

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/top_most_message.h"
#include "client/app/update_trigger.h"
#include "client/ui/about_dialog.h"
#include "client/ui/debug_dialog.h"
#include "client/ui/general_page.h"
#include "client/ui/log_dialog.h"
#include "client/ui/network_info_dialog.h"
#include "client/ui/options_dialog.h"
#include "client/ui/options_general_page.h"
#include "common/eventually.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/win32_ui.h"
#include "qt_client_fixture.h"
#include "support/log.h"
#include "support/registry_helpers.h"
#include "tray_fixture.h"

namespace {

using namespace vqtest;
namespace ui = platform::ui;

constexpr int kLoginPassword = 111;

bool OnXDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The windows from bottom to top as the window manager stacks them.
std::vector<WId> StackingOrder() {
  QProcess xprop;
  xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  if (!xprop.waitForFinished(5000)) return {};
  const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
  std::vector<WId> ids;
  const qsizetype hash = out.indexOf('#');
  if (hash < 0) return ids;
  for (const QString& part : out.mid(hash + 1).split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const WId id = part.trimmed().toULongLong(&ok, 16);
    if (ok) ids.push_back(id);
  }
  return ids;
}

// The window manager's frame around a window: left, right, top, bottom.
std::vector<int> FrameExtents(WId window) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window), "_NET_FRAME_EXTENTS"});
  if (!xprop.waitForFinished(5000)) return {};
  const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
  std::vector<int> extents;
  const qsizetype eq = out.indexOf('=');
  if (eq < 0) return extents;
  for (const QString& part : out.mid(eq + 1).split(',', Qt::SkipEmptyParts)) extents.push_back(part.trimmed().toInt());
  return extents;
}

class DesktopWindowsQt : public QtClientTest<::testing::TestWithParam<uint16_t>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegWriteProductValue(client::kUpdateUrlValue, "https://updates.example:443/qimbo.xml"), 0);
    client::ClientApp::Settings settings;
    settings.language = GetParam();
    settings.programDir = VQ_CLIENT_DIR;
    // An updater that is not there: its start fails.
    settings.update.updater = root_.At("/missing/Thimbleset");
    // Without -d the Login dialog opens at the start, as for a person.
    StartClient(VQ_CLIENT_RES_DIR, settings, Argv({"Marrowlantern"}));
  }

  bool Chinese() const { return GetParam() == 2052; }
  std::string Suffix() const { return "_" + std::to_string(GetParam()) + ".png"; }

  // A mouse click on the item of the popped-up tray menu.
  void ClickTrayItem(int command) {
    QMenu* menu = host_->TrayMenuWidget();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(300, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* action = menu->findChild<QAction*>(QString::number(command));
    ASSERT_NE(action, nullptr) << command;
    ASSERT_TRUE(action->isEnabled()) << command;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    host_->ProcessEvents();
  }
  QWidget* Window(int templateId) {
    ui::Dialog* d = host_->FindDialog(templateId);
    if (!d || !host_->View(*d)) return nullptr;
    return host_->View(*d)->window();
  }
  // The window, once it is there: a click's window may come later than
  // the click.
  QWidget* Shown(int templateId) {
    QWidget* w = nullptr;
    vqtest::AwaitUi(*host_, [&] { return (w = Window(templateId)) != nullptr; });
    EXPECT_NE(w, nullptr) << "no window " << templateId;
    if (w) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w)) << templateId;
    }
    return w;
  }
  // The boxes shown now, oldest first.
  std::vector<QMessageBox*> Boxes() {
    std::vector<QMessageBox*> out;
    for (const ui::PendingBox& pending : host_->PendingBoxes())
      if (QMessageBox* box = host_->BoxWidget(pending.serial)) out.push_back(box);
    return out;
  }
  void Picture(QWidget& window, const std::string& name) {
    const std::string path = ScreenshotDir() + "/" + name + Suffix();
    ASSERT_TRUE(host_->SaveWindowPicture(window, path)) << path;
  }

  TempRoot root_;
  FakeTunnelService service_;
};

TEST_P(DesktopWindowsQt, EveryWindowAndBoxCarriesTheProductsIcon) {
  // The logo drawn as an icon is drawn (alpha premultiplied).
  const QSize size(48, 48);
  const QImage logo = QIcon(QString(VQ_CLIENT_RES_DIR) + "/" + QString::number(client::IDB_ABOUT_LOGO) + ".png")
                          .pixmap(size)
                          .toImage();
  ASSERT_FALSE(logo.isNull());
  auto carriesLogo = [&](QWidget* w) {
    const QIcon icon = w->windowIcon();
    return !icon.isNull() && icon.pixmap(size).toImage() == logo;
  };
  QWidget* login = Shown(kLoginPassword);
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(carriesLogo(login)) << "Login";
  const struct {
    int command;
    int templateId;
  } windows[] = {
      {client::ID_NETWORK_INFORMATION, client::IDD_NETWORK_INFO}, {client::ID_LOG, client::IDD_LOG},
      {client::ID_DEBUG, client::IDD_DEBUG},                      {client::ID_ABOUT, client::IDD_ABOUT},
      {client::ID_OPTION, client::IDD_OPTIONS},
  };
  for (const auto& w : windows) {
    ClickTrayItem(w.command);
    QWidget* window = Shown(w.templateId);
    ASSERT_NE(window, nullptr) << w.templateId;
    EXPECT_TRUE(carriesLogo(window)) << w.templateId;
  }
  client::ShowTopMostMessage(*app_, ui::BoxText("Open log file failed"), ui::MB_ICONERROR);
  ASSERT_NE(vqtest::AwaitBox(*host_), nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(Boxes()[0]));
  EXPECT_TRUE(carriesLogo(Boxes()[0])) << "box";
}

TEST_P(DesktopWindowsQt, BoxesAreAsWideAsTheirTitlesNeed) {
  // Titles longer than their texts, as the client's boxes have them.
  const std::string options = host_->LoadString(client::IDS_OPTIONS_CAPTION);
  const struct {
    std::string caption;
    std::string text;
  } boxes[] = {
      {client::kProductTitle, host_->LoadString(4005)},  // Open log file failed
      {options, host_->LoadString(404)},                 // Please input server info
      {options, host_->LoadString(359)},                 // Are you sure to change setting?
  };
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  int n = 0;
  for (const auto& b : boxes) {
    ASSERT_FALSE(b.text.empty());
    const size_t before = Boxes().size();
    host_->MessageBox(nullptr, ui::BoxText(b.text), b.caption, ui::MB_OKCANCEL, {});
    ASSERT_TRUE(vqtest::AwaitUi(*host_, [&] { return Boxes().size() > before; }));
    QMessageBox* box = Boxes().back();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    // The title bar: the title in bold, the window's icon and three
    // buttons each about as wide as the bar is high. Where a window
    // manager framed the box, its bar is measured; else a bar a line high.
    int bar = metrics.height() + 8;
    if (OnXDisplay()) {
      std::vector<int> frame;
      ASSERT_TRUE(Eventually([&] {
        host_->ProcessEvents();
        frame = FrameExtents(box->winId());
        return frame.size() == 4 && frame[2] > 0;
      }));
      bar = frame[2];
    }
    const int needed = metrics.horizontalAdvance(QString::fromStdString(b.caption)) + 4 * bar;
    EXPECT_GE(box->width(), needed) << b.caption << " over " << b.text;
    Picture(*box, "client_box_title_" + std::to_string(++n));
    box->button(QMessageBox::Cancel)->click();
    host_->ProcessEvents();
  }
}

TEST_P(DesktopWindowsQt, OptionsFromTheTrayComesUpInFrontOfTheLoginDialog) {
  QWidget* login = Shown(kLoginPassword);
  ASSERT_NE(login, nullptr);
  ClickTrayItem(client::ID_OPTION);
  QWidget* options = Shown(client::IDD_OPTIONS);
  ASSERT_NE(options, nullptr);
  // A window above the topmost Login must be in the topmost layer too.
  EXPECT_TRUE(login->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(options->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Its confirmation comes up in front of it in turn.
  ui::Dialog* general = nullptr;
  ASSERT_TRUE(vqtest::AwaitUi(*host_, [&] { return (general = host_->FindDialog(client::IDD_OPTIONS_GENERAL)) != nullptr; }));
  auto* apply = host_->View(*general)->findChild<QPushButton*>(QString::number(client::IDC_OPTIONS_APPLY));
  ASSERT_NE(apply, nullptr);
  QTest::mouseClick(apply, Qt::LeftButton);
  QMessageBox* confirm = vqtest::AwaitBox(*host_, client::IDS_CHANGE_SETTING);
  ASSERT_NE(confirm, nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(confirm));
  if (OnXDisplay()) {
    // What the window manager does with it: Login below Options below the box.
    const WId ids[] = {login->winId(), options->winId(), confirm->winId()};
    std::vector<WId> stack;
    auto at = [&](WId id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
    EXPECT_TRUE(Eventually([&] {
      host_->ProcessEvents();
      stack = StackingOrder();
      for (WId id : ids)
        if (at(id) == static_cast<ptrdiff_t>(stack.size())) return false;
      return at(ids[0]) < at(ids[1]) && at(ids[1]) < at(ids[2]);
    })) << "stacking of Login, Options, box: " << at(ids[0]) << " " << at(ids[1]) << " " << at(ids[2]);
    // The three as the screen shows them, none raised for the picture.
    const QRect all = login->frameGeometry().united(options->frameGeometry()).united(confirm->frameGeometry());
    const std::string path = ScreenshotDir() + "/client_options_over_login" + Suffix();
    EXPECT_TRUE(options->screen()->grabWindow(0, all.x(), all.y(), all.width(), all.height())
                    .save(QString::fromStdString(path), "PNG"))
        << path;
  }
  confirm->button(QMessageBox::Cancel)->click();
  host_->ProcessEvents();
}

TEST_P(DesktopWindowsQt, LogWindowOpensWithOneLogLineARow) {
  LogClearQueue();
  // Lines as the client writes them.
  LogPrint(LOG_INFO, "Brindleway is Not Start,StartService !\n");
  LogPrint(LOG_ERR, "UpdateFiles CreateProcess failed (2).: error 2: The system cannot find the file specified.\n");
  LogPrint(LOG_DEBUG, "SendInqueryCommand: status 4, received 1532 sent 1498 packets\n");
  ClickTrayItem(client::ID_LOG);
  QWidget* window = Shown(client::IDD_LOG);
  ASSERT_NE(window, nullptr);
  auto* edit = window->findChild<QPlainTextEdit*>(QString::number(client::IDC_LOG_TEXT));
  ASSERT_NE(edit, nullptr);
  const QFontMetrics metrics(edit->font());
  const int room = edit->viewport()->width() - 2 * static_cast<int>(edit->document()->documentMargin());
  const QStringList lines = edit->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 3);
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
  Picture(*window, "client_log_window_opened");
}

TEST_P(DesktopWindowsQt, TextsChosenInCodeAreInTheUiLanguage) {
  // The box of an updater that cannot be started: the label stays as the
  // program has it, the system's text is in the user's language.
  conn_info conn;
  conn.auth_type = AUTH_TYPE_PASSWORD;
  app_->SetConn(conn);
  app_->Updates().Start(client::kUpdateModeConfiguredUrl);
  app_->Updates().SetGate();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(Eventually([&] {
    host_->ProcessEvents();
    box = Boxes().empty() ? nullptr : Boxes().back();
    return box != nullptr;
  }));
  const std::string system = Chinese() ? "系统找不到指定的文件。" : "The system cannot find the file specified.";
  EXPECT_EQ(box->text().toStdString(), "CreateProcess failed (2).: error 2: " + system);
  EXPECT_EQ(box->button(QMessageBox::Ok)->text().toStdString(), Chinese() ? "确定" : "OK");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  Picture(*box, "client_updater_start_failed");
  box->button(QMessageBox::Ok)->click();
  host_->ProcessEvents();

  // No compression in Network Information.
  ClickTrayItem(client::ID_NETWORK_INFORMATION);
  QWidget* info = Shown(client::IDD_NETWORK_INFO);
  ASSERT_NE(info, nullptr);
  auto* algorithm = info->findChild<QLabel*>(QString::number(client::IDC_ALGORITHM));
  ASSERT_NE(algorithm, nullptr);
  EXPECT_EQ(algorithm->text().toStdString(), Chinese() ? "无" : "None");
}

// A window that can be resized gets a resize handle from the window
// manager along its bottom edge, a line below the last row; a dialog has
// the size its controls need.
TEST_P(DesktopWindowsQt, DialogWindowsHaveAFixedSizeAndNoHandleBelowTheirLastRow) {
  QWidget* login = Shown(kLoginPassword);
  ASSERT_NE(login, nullptr);
  const struct {
    int command;
    int templateId;
    const char* picture;
  } windows[] = {
      {0, kLoginPassword, "client_login_window"},
      {client::ID_NETWORK_INFORMATION, client::IDD_NETWORK_INFO, "client_network_info_window"},
      {client::ID_LOG, client::IDD_LOG, "client_log_window"},
  };
  for (const auto& w : windows) {
    if (w.command != 0) ClickTrayItem(w.command);
    QWidget* window = Shown(w.templateId);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << w.templateId;
    EXPECT_EQ(window->size(), window->minimumSize()) << w.templateId;
    if (OnXDisplay()) {
      std::vector<int> frame;
      ASSERT_TRUE(Eventually([&] {
        host_->ProcessEvents();
        frame = FrameExtents(window->winId());
        return frame.size() == 4;
      })) << w.templateId;
      EXPECT_EQ(frame[3], frame[0]) << w.templateId << ": the bottom edge is more than the border";
    }
    Picture(*window, w.picture);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, DesktopWindowsQt, ::testing::Values(1033, 2052),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param == 2052 ? "Chinese" : "English";
                         });

}  // namespace
