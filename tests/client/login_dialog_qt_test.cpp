// The login dialogs as Qt widgets under QT_QPA_PLATFORM=offscreen: typing
// into the password field, a second try after a failed one, secrets typed
// for a connection that does not remember them and Options' answer to
// them, and the screenshots of 111, 139, 115 and 140 in English and
// Chinese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>

#include "client/app/client_app.h"
#include "client/app/main_window.h"
#include "client/store/process_store.h"
#include "client/ui/login_dialog.h"
#include "client/cert/write_cert_settings.h"
#include "client/store/store_fixture.h"
#include "client/ui/login_templates.h"
#include "client/ui/options_dialog.h"
#include "client/ui/options_general_page.h"
#include "client/ui/login_check.h"
#include "client/ui/pending_profile.h"
#include "client_fixture.h"
#include "common/ansi_code_page.h"
#include "common/eventually.h"
#include "common/fake_pipe_server.h"
#include "common/qt_await.h"
#include "common/screenshot_dir.h"
#include "connect_fixture.h"
#include "login_fixture.h"
#include "cert_token.h"
#include "client/client_texts.h"
#include "support/command_pipe.h"
#include "support/registry_helpers.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/qt/qt_host.h"
#include "qt_client_fixture.h"
#include "platform/ui/win32_ui.h"

namespace {

using namespace vqtest;
using namespace client;
namespace ui = platform::ui;

class LoginDialogQtTest : public QtClientTest<> {
 protected:
  void SetUp() override {
    ClientApp::Settings settings;
    settings.language = 1033;
    settings.programDir = VQ_CLIENT_DIR;
    settings.connect.openManager = services_.Env().openManager;
    // Behind each connect the stand-in updater, which finds nothing newer.
    settings.update.updater = UpdaterStandIn::Path();
    StartClient(VQ_CLIENT_RES_DIR, settings, WindowOnly());
  }

  ui::Dialog* Open(int mode) {
    app_->SetLoginMode(mode);
    ReopenLoginDialog(*app_);
    ui::Dialog* d = nullptr;
    EXPECT_TRUE(vqtest::AwaitUi(*host_, [&] { return (d = FindLoginDialog(*host_)) != nullptr; }));
    if (d) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(host_->View(*d)));
    }
    return d;
  }
  template <typename W>
  W* Widget(ui::Dialog& d, int id) {
    W* w = host_->View(d)->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "no widget " << id;
    return w;
  }
  void Shot(ui::Dialog& d, const std::string& name, uint16_t language) {
    const std::string dir = vqtest::ScreenshotDir();
    const std::string path = dir + "/" + name + "_" + std::to_string(language) + ".png";
    std::filesystem::remove(path);
    host_->ProcessEvents();
    ASSERT_TRUE(host_->Screenshot(d, path));
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
  }

  // Text typed into a field as a person does: everything in it selected,
  // then the keys.
  void TypeInto(ui::Dialog& d, int id, const QString& text) {
    auto* edit = Widget<QLineEdit>(d, id);
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    host_->ProcessEvents();
  }
  // Login clicked; true once the tunnel service got the open it starts.
  bool ClickLogin(ui::Dialog& d) {
    const size_t before = Opens().size();
    auto* login = Widget<QPushButton>(d, ui::IDOK);
    if (login == nullptr) return false;
    QTest::mouseClick(login, Qt::LeftButton);
    return Eventually([&] {
      host_->ProcessEvents();
      return Opens().size() > before && app_->Launcher().Running() == 0;
    });
  }
  std::vector<conn_info> Opens() { return OpenRequests(service_.Messages()); }
  // "Connected", as the tunnel service reports it; the connection saved.
  bool Connected() {
    ReportEvent(13);
    if (HasFatalFailure()) return false;
    return Eventually([&] {
      host_->ProcessEvents();
      return !app_->Login().Pending();
    });
  }
  std::vector<std::string> FileTree() { return storetest::Tree(ReadFileBytes(XmlConfigPath())); }
  bool Holds(const std::string& line) {
    const std::vector<std::string> tree = FileTree();
    return std::find(tree.begin(), tree.end(), line) != tree.end();
  }

  CertToken user_;  // first: the root
  UpdaterStandIn updater_{user_.root};
  FakePipeServer service_{kBrindlewayPipeName, AcceptEveryCommand()};
  FakeServices services_;
};

TEST_F(LoginDialogQtTest, PasswordFieldTakes31OfFortyTypedCharactersAndHidesThem) {
  ui::Dialog* d = Open(0);
  ASSERT_NE(d, nullptr);
  auto* password = Widget<QLineEdit>(*d, IDC_LOGIN_PASSWORD);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  password->setFocus();
  QTest::keyClicks(password, QString(40, QChar('p')));
  host_->ProcessEvents();
  EXPECT_EQ(d->Text(IDC_LOGIN_PASSWORD), std::string(31, 'p'));
  EXPECT_EQ(password->text().size(), 31);
}

// The user name and the PIN take, from the keyboard, what their fields of
// the connection record carry: 63 and 127 bytes of the ANSI code page (UTF-8
// here, so é counts two).
TEST_F(LoginDialogQtTest, UserAndPinTakeWhatTheirFieldsCarryFromTheKeyboard) {
  ui::Dialog* d = Open(1);
  ASSERT_NE(d, nullptr);
  auto* user = Widget<QLineEdit>(*d, IDC_LOGIN_USER);
  auto* pin = Widget<QLineEdit>(*d, IDC_LOGIN_PIN);
  ASSERT_TRUE(user && pin);
  user->setFocus();
  QTest::keyClicks(user, QString(70, QChar('u')));
  host_->ProcessEvents();
  EXPECT_EQ(d->Text(IDC_LOGIN_USER), std::string(63, 'u'));
  EXPECT_EQ(user->text(), QString(63, QChar('u')));

  user->selectAll();
  QTest::keyClick(user, Qt::Key_Delete);
  for (int i = 0; i < 40; ++i) {
    QTest::sendKeyEvent(QTest::Click, user, Qt::Key_Eacute, QString(QChar(0xE9)), Qt::NoModifier);
  }
  host_->ProcessEvents();
  EXPECT_EQ(user->text(), QString(31, QChar(0xE9)));
  EXPECT_EQ(d->Text(IDC_LOGIN_USER).size(), 62u);

  pin->setFocus();
  QTest::keyClicks(pin, QString(130, QChar('7')));
  host_->ProcessEvents();
  EXPECT_EQ(d->Text(IDC_LOGIN_PIN), std::string(127, '7'));
  EXPECT_EQ(pin->text().size(), 127);
}

TEST_F(LoginDialogQtTest, PinFieldHidesItsText) {
  ui::Dialog* d = Open(1);
  ASSERT_NE(d, nullptr);
  auto* pin = Widget<QLineEdit>(*d, IDC_LOGIN_PIN);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
  EXPECT_EQ(host_->View(*d)->findChild<QWidget*>(QString::number(IDC_LOGIN_TEST)), nullptr)
      << "test is on 111 only";
}

// A try that failed leaves its alias in Saved Connection; the user types
// another server and clicks Login again: the box names that server, and
// the connection saved once connected is stored under it.
TEST_F(LoginDialogQtTest, ASecondTryAtAnotherServerIsSavedUnderItsOwnName) {
  ui::Dialog* d = Open(0);
  ASSERT_NE(d, nullptr);
  TypeInto(*d, IDC_LOGIN_SERVER, "10.123.0.9");
  TypeInto(*d, IDC_LOGIN_PORT, "443");
  TypeInto(*d, IDC_LOGIN_USER, "alice");
  TypeInto(*d, IDC_LOGIN_PASSWORD, "pw");
  ASSERT_TRUE(ClickLogin(*d));
  auto* saved = Widget<QComboBox>(*d, IDC_LOGIN_SAVED);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->currentText().toStdString(), "alice@10.123.0.9:443");
  // The connect failed: the dialog is idle again.
  SetLoginDialogIdle(*app_, true);
  host_->ProcessEvents();

  TypeInto(*d, IDC_LOGIN_SERVER, "10.123.0.1");
  ASSERT_TRUE(ClickLogin(*d));
  EXPECT_EQ(Opens().back().host, "10.123.0.1");
  EXPECT_EQ(saved->currentText().toStdString(), "alice@10.123.0.1:443") << "the box names the server the fields show";
  EXPECT_EQ(Widget<QLineEdit>(*d, IDC_LOGIN_SERVER)->text().toStdString(), "10.123.0.1");
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(Holds("/KOVCONFIG/LOGININFO/USERINFO/USER/ALIASID=alice@10.123.0.1:443"));
  EXPECT_TRUE(Holds("/KOVCONFIG/LOGININFO/USERINFO/USER/HOST=10.123.0.1"));
  EXPECT_FALSE(Holds("/KOVCONFIG/LOGININFO/USERINFO/USER/ALIASID=alice@10.123.0.9:443"));
  CloseLoginDialog(*app_);
  host_->ProcessEvents();
}

// Typing in Saved Connection: the box shows what was typed, never a saved
// alias it was completed to, and Enter adds no item; a typed alias of a
// saved connection chooses it.
TEST_F(LoginDialogQtTest, WhatIsTypedIntoSavedConnectionIsWhatItShows) {
  for (const char* host : {"10.123.0.9", "10.0.0.5"}) {
    user_info r = storetest::Record(std::string("alice@") + host + ":443", "alice", host, "443");
    ASSERT_TRUE(g_xmlConfig.AddListEntry(r) && g_xmlConfig.AddUser(r));
  }
  ui::Dialog* d = Open(0);
  ASSERT_NE(d, nullptr);
  auto* saved = Widget<QComboBox>(*d, IDC_LOGIN_SAVED);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->currentText().toStdString(), "alice@10.123.0.9:443");
  QLineEdit* typed = saved->lineEdit();
  ASSERT_NE(typed, nullptr);
  QTest::mouseClick(typed, Qt::LeftButton);
  QTest::keyClick(typed, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(typed, Qt::Key_Delete);
  QTest::keyClicks(typed, "alice@10.0");
  host_->ProcessEvents();
  EXPECT_EQ(saved->currentText().toStdString(), "alice@10.0") << "not completed to a saved alias";
  EXPECT_EQ(d->Text(IDC_LOGIN_SAVED), "alice@10.0");
  EXPECT_EQ(Widget<QLineEdit>(*d, IDC_LOGIN_SERVER)->text().toStdString(), "10.123.0.9") << "nothing chosen";

  QTest::keyClick(typed, Qt::Key_End);
  QTest::keyClicks(typed, ".0.5:443");
  host_->ProcessEvents();
  EXPECT_EQ(saved->currentText().toStdString(), "alice@10.0.0.5:443");
  EXPECT_EQ(Widget<QLineEdit>(*d, IDC_LOGIN_SERVER)->text().toStdString(), "10.0.0.5") << "the saved one chosen";
  EXPECT_EQ(g_xmlConfig.GetCurrentUser()->ALIASID, "alice@10.0.0.5:443");

  QTest::keyClick(typed, Qt::Key_End);
  QTest::keyClicks(typed, "0");
  QTest::keyClick(typed, Qt::Key_Return);
  host_->ProcessEvents();
  EXPECT_EQ(saved->count(), 2) << "Enter adds no item";
  EXPECT_EQ(d->ItemCount(IDC_LOGIN_SAVED), 2);
  CloseLoginDialog(*app_);
  host_->ProcessEvents();
}

// A password and PIN typed for a saved connection that remembers neither:
// after the connect, Options -> General -> Auto Login for it is refused
// with "no saved pin", as the file (and the next start) has none.
TEST_F(LoginDialogQtTest, AutoLoginIsRefusedForAConnectionWhoseTypedSecretsWereNotRemembered) {
  X509* cert = user_.AddToToken("Token User", 1);
  ASSERT_EQ(WriteCertSettings(EntryFor(cert), PRODUCT_SETTINGS_KEY), 0);
  user_info work = storetest::Record("work", "bob", "10.0.0.1", "443");
  work.LOGINMODE = "1";  // REMPASSWORD and REMPINWORD "0"
  ASSERT_TRUE(g_xmlConfig.AddListEntry(work) && g_xmlConfig.AddUser(work));
  ASSERT_TRUE(g_xmlConfig.SetCurrentUser("work") && g_xmlConfig.CopyToCurrentUser(work));

  ui::Dialog* d = Open(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Widget<QComboBox>(*d, IDC_LOGIN_SAVED)->currentText().toStdString(), "work");
  TypeInto(*d, IDC_LOGIN_PASSWORD, "typedpw");
  TypeInto(*d, IDC_LOGIN_PIN, QString::fromStdString(SoftHsmToken::kUserPin));
  ASSERT_TRUE(ClickLogin(*d));
  EXPECT_EQ(Opens().back().secret1, "typedpw");
  ASSERT_TRUE(Connected());
  CloseLoginDialog(*app_);
  host_->ProcessEvents();

  ui::Dialog* options = OpenOptionsDialog(*app_);
  ASSERT_NE(options, nullptr);
  ui::Dialog* general = nullptr;
  ASSERT_TRUE(vqtest::AwaitUi(*host_, [&] { return (general = host_->FindDialog(IDD_OPTIONS_GENERAL)) != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host_->View(*options)));
  EXPECT_EQ(Widget<QComboBox>(*general, IDC_DEFAULT_CONNECTION)->currentText().toStdString(), "work");
  auto* autoLogin = Widget<QCheckBox>(*general, IDC_AUTO_LOGIN);
  QTest::mouseClick(autoLogin, Qt::LeftButton, {}, QPoint(6, autoLogin->height() / 2));  // on its tick box
  host_->ProcessEvents();
  ASSERT_TRUE(autoLogin->isChecked());
  QTest::mouseClick(Widget<QPushButton>(*general, IDC_OPTIONS_APPLY), Qt::LeftButton);
  host_->ProcessEvents();
  // Each box answered with its button, as a person does, once it is shown.
  auto answer = [this](uint32_t stringId) -> bool {
    QMessageBox* box = vqtest::AwaitBox(*host_, stringId);
    if (box == nullptr || box->button(QMessageBox::Ok) == nullptr) return false;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    host_->ProcessEvents();
    return true;
  };
  ASSERT_TRUE(answer(IDS_CHANGE_SETTING));
  ASSERT_TRUE(answer(IDS_NO_SAVED_PIN)) << "the box that says Auto Login cannot work";
  EXPECT_FALSE(Widget<QCheckBox>(*general, IDC_AUTO_LOGIN)->isChecked());
  EXPECT_FALSE(Holds("/KOVCONFIG/LOGININFO/AUTOLOGIN=1"));
  options->EndDialog(ui::IDCANCEL);
  host_->ProcessEvents();
}

// The boxes a login meets when its text cannot be sent or its connection
// cannot be saved, as a person sees them, in both languages.
TEST_F(LoginDialogQtTest, BoxesOfTextThatCannotBeSentAndConnectionsThatCannotBeSaved) {
  for (uint16_t language : {1033, 2052}) {
    SCOPED_TRACE(language);
    host_->SetStrings(ClientStrings(language));
    ui::Dialog* d = Open(0);
    ASSERT_NE(d, nullptr);
    {
      const AnsiCodePage codePage("CP1252");
      TypeInto(*d, IDC_LOGIN_SERVER, "10.0.0.1");
      TypeInto(*d, IDC_LOGIN_PORT, "443");
      TypeInto(*d, IDC_LOGIN_USER, "");
      // Keys without a key code of their own, as an input method gives them.
      for (QChar c : QString::fromUtf8("张三")) {
        QTest::sendKeyEvent(QTest::Click, Widget<QLineEdit>(*d, IDC_LOGIN_USER), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
      }
      TypeInto(*d, IDC_LOGIN_PASSWORD, "secret");
      QTest::mouseClick(Widget<QPushButton>(*d, ui::IDOK), Qt::LeftButton);
      QMessageBox* box = vqtest::AwaitBox(*host_, IDS_PASSWORD_NOT_IN_CODE_PAGE);
      ASSERT_NE(box, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
      EXPECT_EQ(box->text().toStdString(),
                language == 2052 ? "“用户名”中含有无法发送到网关的字符，请改用其他字符。"
                                 : "The Username contains characters that cannot be sent to the gateway. Use other "
                                   "characters.");
      const std::string path = vqtest::ScreenshotDir() + "/login_not_in_code_page_" + std::to_string(language) + ".png";
      ASSERT_TRUE(box->grab().save(QString::fromStdString(path), "PNG")) << path;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      host_->ProcessEvents();
    }
    // Connected through a server name the store cannot hold.
    user_info longName = storetest::Record("ann@" + std::string(52, 'g') + ".example:443", "ann",
                                           std::string(52, 'g') + ".example");
    BuildPendingProfile(*app_, longName);
    conn_info conn = app_->Conn();
    conn.auth_type = AUTH_TYPE_PASSWORD;
    app_->SetConn(conn);
    ASSERT_TRUE(Connected());
    QMessageBox* box = vqtest::AwaitBox(*host_, IDS_CONNECTION_NOT_SAVED_TOO_LONG);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    const std::string path = vqtest::ScreenshotDir() + "/login_not_saved_" + std::to_string(language) + ".png";
    ASSERT_TRUE(box->grab().save(QString::fromStdString(path), "PNG")) << path;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    host_->ProcessEvents();
    EXPECT_FALSE(g_xmlConfig.FindUser(longName.ALIASID));
    // Connected while a folder stands where the file is: no save replaces it.
    std::filesystem::remove(XmlConfigPath());
    std::filesystem::create_directories(XmlConfigPath() + "/held");
    BuildPendingProfile(*app_, storetest::Record("ann@10.0.0.5:443", "ann", "10.0.0.5"));
    ASSERT_TRUE(Connected());
    box = vqtest::AwaitBox(*host_, IDS_CONNECTION_NOT_SAVED);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    const std::string blocked = vqtest::ScreenshotDir() + "/login_store_not_written_" + std::to_string(language) + ".png";
    ASSERT_TRUE(box->grab().save(QString::fromStdString(blocked), "PNG")) << blocked;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    host_->ProcessEvents();
    std::filesystem::remove_all(XmlConfigPath());
    ASSERT_TRUE(g_xmlConfig.Save());
    CloseLoginDialog(*app_);
    host_->ProcessEvents();
  }
}

// For a person to look at: each template with a saved connection chosen,
// and Login Mode, in both languages.
TEST_F(LoginDialogQtTest, ScreenshotsOfTheFourTemplates) {
  user_info saved;
  saved.ALIASID = "Head office";
  saved.NAME = "alice";
  saved.HOST = "vpn.example.com";
  saved.PORT = "443";
  saved.LOGINMODE = "0";
  ASSERT_TRUE(g_xmlConfig.AddListEntry(saved) && g_xmlConfig.AddUser(saved));
  ASSERT_TRUE(g_xmlConfig.SetCurrentUser(saved.ALIASID) && g_xmlConfig.CopyToCurrentUser(saved));
  for (uint16_t language : {1033, 2052}) {
    host_->SetStrings(ClientStrings(language));
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      // The saved connection's mode is the one shown.
      saved.LOGINMODE = std::to_string(mode);
      ASSERT_TRUE(g_xmlConfig.CopyToListEntry(saved) && g_xmlConfig.CopyToCurrentUser(saved));
      ui::Dialog* d = Open(mode);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(d->templateId(), LoginTemplateOfMode(mode).id);
      d->SetText(IDC_LOGIN_PASSWORD, "secret");
      d->SetText(IDC_LOGIN_PIN, "1234");
      Shot(*d, "login_" + std::to_string(d->templateId()), language);
      if (mode == 0) {
        ASSERT_TRUE(d->UserClick(IDC_LOGIN_MODE));
        ui::Dialog* m = nullptr;
        ASSERT_TRUE(vqtest::AwaitUi(*host_, [&] { return (m = host_->FindDialog(IDD_LOGIN_MODE)) != nullptr; }));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host_->View(*m)));
        Shot(*m, "login_mode_140", language);
        m->EndDialog(ui::IDCANCEL);
        host_->ProcessEvents();
      }
    }
  }
  CloseLoginDialog(*app_);
  host_->ProcessEvents();
}

}  // namespace
