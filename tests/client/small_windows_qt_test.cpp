// The Log, Debug and About windows as Qt widgets under
// QT_QPA_PLATFORM=offscreen, with their screenshots in English and Chinese.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/app/client_app.h"
#include "client/cert_token.h"
#include "client/client_texts.h"
#include "client/ui/about_dialog.h"
#include "client/ui/debug_dialog.h"
#include "client/ui/log_dialog.h"
#include "common/child_process.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "common/temp_root.h"
#include "platform/paths/paths.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/qt/qt_host.h"
#include "platform/ui/win32_ui.h"
#include "support/log.h"

namespace {

using namespace client;
using namespace platform::ui;

// All windows share one Qt host over the client's resource directory and one ClientApp built on
// it. The log is set up before each test; the app is shut down before the log is cleaned up.
class SmallWindowsQt : public ::testing::Test {
 protected:
  void SetUp() override { LogInit(nullptr); }
  void TearDown() override {
    app_.Shutdown();
    LogCleanup();
  }

  template <typename W>
  W* Widget(Dialog& d, int id) {
    W* w = host_.View(d)->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "no widget " << id;
    return w;
  }
  // Pumps events so the window just opened appears, then waits for it to be exposed. Passing d
  // through lets a call wrap an opener directly.
  Dialog* Shown(Dialog* d) {
    host_.ProcessEvents();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(host_.View(*d)));
    }
    return d;
  }
  // The file name combines the given name and the language. Any earlier file is removed so the
  // size check sees this run. Events are pumped so the last change is painted.
  void Screenshot(Dialog& d, const std::string& name, uint16_t language) {
    const std::string dir = vqtest::ScreenshotDir();
    const std::string path = dir + "/" + name + "_" + std::to_string(language) + ".png";
    std::filesystem::remove(path);
    host_.ProcessEvents();
    ASSERT_TRUE(host_.Screenshot(d, path));
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
  }
  void End(Dialog& d) {
    d.EndDialog(IDCANCEL);
    host_.ProcessEvents();
  }

  // Declaration order matters: clock_ is built before host_, and host_ before app_, because each
  // takes the one before it.
  vqtest::TempRoot root_;
  platform::FakeClock clock_;
  QtHost host_{clock_, VQ_CLIENT_RES_DIR};
  ClientApp app_{host_};
};

TEST_F(SmallWindowsQt, LogWindowShowsTheLinesScrolledToTheEnd) {
  for (uint16_t language : {1033, 2052}) {
    host_.SetStrings(vqtest::ClientStrings(language));
    // The queue is cleared so that each language's window starts with just these 42 lines.
    LogClearQueue();
    for (int i = 1; i <= 40; ++i) LogPrint(LOG_INFO, "Tunnel status poll %d answered\n", i);
    LogPrint(LOG_ERR, "Connect to the server error\n");
    LogPrint(LOG_INFO, "连接到服务器 10.8.0.1\n");
    Dialog* d = Shown(OpenLogDialog(app_));
    ASSERT_NE(d, nullptr);
    auto* edit = Widget<QPlainTextEdit>(*d, IDC_LOG_TEXT);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    const QString text = edit->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Tunnel status poll 40 answered")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("连接到服务器 10.8.0.1")));
    // 40 poll lines, the error line and the Chinese line make 42 non-empty lines.
    EXPECT_EQ(text.split('\n', Qt::SkipEmptyParts).size(), 42);
    QScrollBar* bar = edit->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // A value equal to the maximum means the view is scrolled to the end.
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line is in view";
    for (int id : {IDOK, IDC_LOG_CLEAR, IDC_LOG_DETAIL}) {
      auto* b = Widget<QPushButton>(*d, id);
      ASSERT_NE(b, nullptr);
      EXPECT_FALSE(b->text().isEmpty()) << id;
    }
    Screenshot(*d, "log_window", language);
    // The edit's range grows after the scroll, as when its layout settles
    // late on a busy machine (here: larger type, fewer lines in view). The
    // newest line stays in view.
    const QFont font = edit->font();
    QFont larger = font;
    // At 1.5 times the size fewer lines fit, so the scroll range grows.
    larger.setPointSizeF(font.pointSizeF() * 1.5);
    const int maximum = bar->maximum();
    edit->setFont(larger);
    // The new range appears only after later events, so AwaitUi pumps until it has grown.
    ASSERT_TRUE(vqtest::AwaitUi(host_, [&] { return bar->maximum() > maximum; }));
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line stays in view";
    // Once the user has moved the bar, the range's change leaves it where it is.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int read = bar->value();
    ASSERT_LT(read, bar->maximum());
    const int largerMaximum = bar->maximum();
    QFont largest = font;
    largest.setPointSizeF(font.pointSizeF() * 2);
    edit->setFont(largest);
    ASSERT_TRUE(vqtest::AwaitUi(host_, [&] { return bar->maximum() > largerMaximum; }));
    EXPECT_EQ(bar->value(), read) << "the line the user reads stays";
    // The original font comes back before the clear check and the next language.
    edit->setFont(font);

    // Clear empties the widget; the timer's next line shows alone.
    QTest::mouseClick(Widget<QPushButton>(*d, IDC_LOG_CLEAR), Qt::LeftButton);
    host_.ProcessEvents();
    EXPECT_TRUE(edit->toPlainText().isEmpty());
    LogPrint(LOG_INFO, "after clear\n");
    // Advancing the fake clock by one timer period lets the window's timer take the queued line.
    clock_.Advance(kLogTimerMs);
    host_.ProcessEvents();
    EXPECT_EQ(edit->toPlainText().split('\n', Qt::SkipEmptyParts).size(), 1);
    End(*d);
  }
}

// The three buttons keep a button's size, side by side at the bottom right
// under the full-width log; stretched, each took a quarter of the window.
TEST_F(SmallWindowsQt, LogWindowButtonsKeepTheirSizeAtTheBottomRight) {
  for (uint16_t language : {1033, 2052}) {
    host_.SetStrings(vqtest::ClientStrings(language));
    Dialog* d = Shown(OpenLogDialog(app_));
    ASSERT_NE(d, nullptr);
    QtDialogView* view = host_.View(*d);
    auto* edit = Widget<QPlainTextEdit>(*d, IDC_LOG_TEXT);
    auto* ok = Widget<QPushButton>(*d, IDOK);
    auto* clear = Widget<QPushButton>(*d, IDC_LOG_CLEAR);
    auto* detail = Widget<QPushButton>(*d, IDC_LOG_DETAIL);
    ASSERT_TRUE(edit && ok && clear && detail);
    const QPushButton* row[] = {ok, clear, detail};
    for (const QPushButton* b : row) {
      // Each button may be at most 4 px wider than its size hint, so a stretched button fails.
      EXPECT_LE(b->width(), b->sizeHint().width() + 4) << b->text().toStdString() << " of " << view->width();
      EXPECT_EQ(b->y(), ok->y());
      EXPECT_GT(b->y(), edit->geometry().bottom());
    }
    // In table order from left to right, a spacing apart, the last one
    // ending where the log does.
    for (int i = 1; i < 3; ++i) {
      // QRect::right() is x + width - 1, so buttons that touch give a gap of 1. Overlap gives 0 or
      // less, and more than 20 px means the buttons are spread apart.
      const int gap = row[i]->x() - row[i - 1]->geometry().right();
      EXPECT_GT(gap, 0);
      EXPECT_LE(gap, 20) << "between " << i - 1 << " and " << i;
    }
    EXPECT_NEAR(detail->geometry().right(), edit->geometry().right(), 2);
    // The log must span at least nine tenths of the window's width.
    EXPECT_GE(edit->width(), view->width() * 9 / 10);
    // Still buttons a click reaches: OK ends the window.
    QTest::mouseClick(ok, Qt::LeftButton);
    host_.ProcessEvents();
    EXPECT_EQ(host_.FindDialog(IDD_LOG), nullptr);
  }
}

// Detail where no program opens text files (no opener on PATH): the box
// says what is missing and where the log's copy lies, and the copy holds
// the log.
TEST_F(SmallWindowsQt, DetailWithoutATextViewerSaysWhereTheLogCopyIs) {
  // PATH points at an empty directory, so no opener is found. RestorePath puts the old value back
  // on every exit.
  const std::string emptyBin = root_.At("/no-opener");
  std::filesystem::create_directories(emptyBin);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", emptyBin.c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{savedPath};
  // The box must name this path, the copy's place in the user's temp directory.
  const std::string copy = platform::paths::UserTempDir() + "/" + kLogCopyName;
  for (uint16_t language : {1033, 2052}) {
    host_.SetStrings(vqtest::ClientStrings(language));
    LogPrint(LOG_INFO, "line for the viewer %u\n", language);
    Dialog* d = Shown(OpenLogDialog(app_));
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(Widget<QPushButton>(*d, IDC_LOG_DETAIL), Qt::LeftButton);
    // Waits for the message box that the Detail click opens.
    QMessageBox* box = vqtest::AwaitBox(host_);
    ASSERT_NE(box, nullptr) << "no box";
    const std::string text = box->text().toStdString();
    EXPECT_NE(text.find(language == 2052 ? "未找到可打开文本文件的程序" : "No program to open text files was found"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(copy), std::string::npos) << text;
    // The copy holds this language's own line, so it was written by this click.
    EXPECT_NE(vqtest::ReadFileBytes(copy).find("line for the viewer " + std::to_string(language)), std::string::npos);
    const std::string picture =
        vqtest::ScreenshotDir() + "/log_detail_no_viewer_" + std::to_string(language) + ".png";
    // Keeps a picture of the box for a person to look at; no size check is made.
    EXPECT_TRUE(host_.SaveWindowPicture(*box, picture));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    host_.ProcessEvents();
    End(*d);
  }
}

TEST_F(SmallWindowsQt, DebugWindowBoxesAndButtons) {
  for (uint16_t language : {1033, 2052}) {
    host_.SetStrings(vqtest::ClientStrings(language));
    Dialog* d = Shown(OpenDebugDialog(app_));
    ASSERT_NE(d, nullptr);
    for (int id : {IDC_UNDEBUG, IDC_DEBUG_BASIC, IDC_DEBUG_PACKETS, IDC_DEBUG_EVENTS}) {
      auto* box = Widget<QCheckBox>(*d, id);
      ASSERT_NE(box, nullptr);
      EXPECT_FALSE(box->isChecked());
      EXPECT_FALSE(box->text().isEmpty()) << id;
    }
    // On the box's indicator: the widget is wider than its text.
    auto* events = Widget<QCheckBox>(*d, IDC_DEBUG_EVENTS);
    // x = 6 at half height lands on the indicator; clicking the widget's centre could hit empty
    // space past the text.
    QTest::mouseClick(events, Qt::LeftButton, {}, QPoint(6, events->height() / 2));
    host_.ProcessEvents();
    // Ticking only the events box gives exactly kTraceEvents.
    EXPECT_EQ(TraceMaskOf(*d), kTraceEvents);
    Screenshot(*d, "debug_window", language);
    QTest::mouseClick(Widget<QPushButton>(*d, IDCANCEL), Qt::LeftButton);
    host_.ProcessEvents();
    EXPECT_EQ(host_.FindDialog(IDD_DEBUG), nullptr);
  }
}

TEST_F(SmallWindowsQt, AboutBoxShowsTheImportedProductVersion) {
  const std::string reg = root_.At("/version.reg");
  vqtest::WriteFileBytes(reg,
                         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tarnwickgate\\Tarnwickgate Marrowlantern]\r\n"
                         "\"ProductVer\"=\"2.3.4.5678\"\r\n");
  // Imports a registry file with the version value (/s runs the tool silently) before opening the
  // About box.
  ASSERT_EQ(vqtest::RunProgram({VQREGEDIT_PATH, "/s", reg}), 0);
  for (uint16_t language : {1033, 2052}) {
    host_.SetStrings(vqtest::ClientStrings(language));
    Dialog* d = Shown(OpenAboutDialog(host_));
    ASSERT_NE(d, nullptr);
    auto* version = Widget<QLabel>(*d, IDC_ABOUT_VERSION);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("2.3.4.5678"));
    // The title label must match the last part of the imported key's path.
    auto* title = Widget<QLabel>(*d, kFirstLabelId);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Tarnwickgate Marrowlantern"));
    // Both bitmaps must load from the resource directory.
    EXPECT_FALSE(host_.Picture(IDB_ABOUT_LOGO).isNull());
    EXPECT_FALSE(host_.Picture(IDB_ABOUT_BANNER).isNull());
    Screenshot(*d, "about_box", language);
    End(*d);
  }
}

}  // namespace
