// The client program as the Qt program runs it (RunMarrowlantern with the
// Qt host), with a scripted person at the desktop who uses it by mouse and
// keyboard through QTest on the widgets, from inside the program's own
// event loop. The person's steps and what they saw go to standard output,
// one line each; the process's exit status is the program's.
//
//   desktop_person tray <disconnected|connected|login|options> <context|popup> <command|0>
//     brings the client into that state, clicks the command's item of the
//     popped-up tray menu (the icon's context menu, or the left-click one)
//     and reports what is visible then; at last clicks Exit in the same menu
//   desktop_person login-refused
//     types a login into the login dialog and clicks Login; waits (far
//     longer than an answer needs) for a box, reports its text and whether
//     the dialog is idle again, answers it and exits from the tray menu
//   desktop_person update ASKED <wait|exit|stay>
//     logs in to a tunnel service that takes the open (a stand-in served by
//     this program, as the service answers), which then reports "connected";
//     answers Yes to the new version's box. wait: lets the update end the
//     program; exit: clicks Exit in the tray menu as soon as the file ASKED
//     (the elevator's record) names the service's stop; stay: waits for the
//     box that says the update was not installed, reports it, clicks its
//     OK, reports "stayed" when the program still runs, and exits from the
//     tray menu
//
// Lines: "visible <template>..." (windows shown), "menu <connect> <disconnect>"
// (1: enabled), "idle <0|1>", "box-after <seconds>", "box <text>", "yes-click",
// "ok-click", "stayed", "exit-click", "error <what>", and last
// "status <program's result>".
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Brindleway/common/gui_reports.h"
#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/client_main.h"
#include "client/ui/login_dialog.h"
#include "client/ui/login_templates.h"
#include "client/ui/options_dialog.h"
#include "platform/service/service.h"
#include "platform/service/stop_signals.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/qt/qt_host.h"
#include "platform/ui/win32_ui.h"
#include "platform/win32/win32_error.h"
#include "connect_fixture.h"
#include "tray_fixture.h"

namespace {

namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

// Far above anything the client needs here, so it never measures speed; a
// step that does not come about is reported instead of hanging.
constexpr int kStepLimitMs = 60000;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Lets the program run until done() holds; false after the limit.
bool WaitFor(ui::QtHost& host, const std::function<bool()>& done, int limitMs = kStepLimitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    host.ProcessEvents();
    if (done()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Person {
 public:
  Person(ui::QtHost& host, client::ClientApp& app) : host_(host), app_(app) {}

  // The windows a person sees, by template.
  std::vector<int> Visible() {
    std::vector<int> out;
    for (ui::Dialog* d : host_.OpenDialogs()) {
      if (d->parent()) continue;
      if (ui::QtDialogView* view = host_.View(*d); view && view->isVisible()) out.push_back(d->templateId());
    }
    return out;
  }
  bool IsVisible(int templ) {
    for (int t : Visible())
      if (t == templ) return true;
    return false;
  }
  bool LoginVisible() {
    for (int t : client::kLoginDialogTemplates)
      if (IsVisible(t)) return true;
    return false;
  }
  void SayVisible() {
    std::string line = "visible";
    for (int t : Visible()) line += " " + std::to_string(t);
    Say(line);
  }
  QAction* TrayAction(int command) {
    QMenu* menu = host_.TrayMenuWidget();
    return menu ? menu->findChild<QAction*>(QString::number(command)) : nullptr;
  }
  void SayMenu() {
    QAction* connect = TrayAction(client::ID_CONNECT);
    QAction* disconnect = TrayAction(client::ID_DISCONNECT);
    Say("menu " + std::to_string(connect && connect->isEnabled()) + " " +
        std::to_string(disconnect && disconnect->isEnabled()));
  }

  // Pops the tray menu up as the tray does (right button: the icon's
  // context menu; left button: the menu the client pops up itself) and
  // clicks the command's item. False when the menu or item is missing.
  bool ClickTrayItem(bool contextMenu, int command) {
    QMenu* menu = nullptr;
    if (contextMenu) {
      menu = host_.TrayMenuWidget();
      if (menu) menu->popup(QPoint(200, 200));
    } else {
      host_.DeliverTrayEvent(ui::TrayEvent::LeftDown);
      menu = host_.PopupWidget();
    }
    if (!menu) {
      Say("error no menu");
      return false;
    }
    if (!QTest::qWaitForWindowExposed(menu)) Say("error menu not shown");
    QAction* action = menu->findChild<QAction*>(QString::number(command));
    if (!action) {
      Say("error no item " + std::to_string(command));
      menu->hide();
      return false;
    }
    const QPoint at = menu->actionGeometry(action).center();
    if (command == client::ID_EXIT) Say("exit-click");
    // For Exit this is the last step: the program ends from inside it.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
    if (command == client::ID_EXIT) return true;
    if (menu->isVisible()) menu->hide();  // a grayed item leaves it open
    host_.ProcessEvents();
    return true;
  }

  // The first box shown from now on, or null after the limit.
  QMessageBox* AwaitBox() {
    QMessageBox* box = nullptr;
    WaitFor(host_, [&] {
      for (uint64_t serial = 1; serial < 64 && !box; ++serial) box = host_.BoxWidget(serial);
      return box != nullptr;
    });
    return box;
  }
  // Types a login into the login dialog and clicks Login.
  void LogIn() {
    if (!WaitFor(host_, [&] { return LoginVisible(); })) Say("error login not shown");
    Type(client::IDC_LOGIN_USER, "alice");
    Type(client::IDC_LOGIN_PASSWORD, "secret");
    Type(client::IDC_LOGIN_SERVER, "127.0.0.1");
    Type(client::IDC_LOGIN_PORT, "443");
    auto* login = LoginWidget<QPushButton>(ui::IDOK);
    if (!login) {
      Say("error no login button");
    } else {
      QTest::mouseClick(login, Qt::LeftButton);
    }
  }

  template <typename W>
  W* LoginWidget(int id) {
    ui::Dialog* d = client::FindLoginDialog(host_);
    ui::QtDialogView* view = d ? host_.View(*d) : nullptr;
    return view ? view->findChild<W*>(QString::number(id)) : nullptr;
  }
  void Type(int id, const QString& text) {
    auto* field = LoginWidget<QLineEdit>(id);
    if (!field) {
      Say("error no field " + std::to_string(id));
      return;
    }
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, text);
  }

  ui::QtHost& host_;
  client::ClientApp& app_;
};

struct TrayScenario {
  std::string state;
  bool contextMenu = true;
  int command = 0;
};

void RunTray(Person& p, const TrayScenario& s) {
  ui::QtHost& host = p.host_;
  // The first status poll has reached the menu.
  if (!WaitFor(host, [&] { return p.TrayAction(client::ID_CONNECT) != nullptr; })) Say("error no tray menu");
  if (s.state == "login") {
    if (!WaitFor(host, [&] { return p.LoginVisible(); })) Say("error login not shown");
  } else if (s.state == "connected") {
    if (!WaitFor(host, [&] {
          QAction* a = p.TrayAction(client::ID_DISCONNECT);
          return a && a->isEnabled();
        }))
      Say("error not connected");
  } else if (s.state == "options") {
    p.ClickTrayItem(s.contextMenu, client::ID_OPTION);
    if (!WaitFor(host, [&] { return p.IsVisible(client::IDD_OPTIONS); })) Say("error options not shown");
  }
  if (s.command != 0 && s.command != client::ID_EXIT) {
    p.ClickTrayItem(s.contextMenu, s.command);
    // What the command opens shows at once; a poll of the service may
    // change the menu meanwhile, so it is read right away too.
    host.ProcessEvents();
    p.SayVisible();
    p.SayMenu();
  }
  p.ClickTrayItem(s.contextMenu, client::ID_EXIT);
}

void RunLoginRefused(Person& p) {
  ui::QtHost& host = p.host_;
  p.LogIn();
  // Read before anything posted meanwhile runs: the click made it busy.
  Say("idle " + std::to_string(p.app_.Login().idle.load()));
  const auto clicked = Clock::now();
  QMessageBox* box = p.AwaitBox();
  if (!box) {
    Say("error no box");
  } else {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - clicked).count();
    Say("box-after " + std::to_string(seconds));
    Say("box " + box->text().toStdString());
    auto* login2 = p.LoginWidget<QPushButton>(ui::IDOK);
    auto* user = p.LoginWidget<QLineEdit>(client::IDC_LOGIN_USER);
    WaitFor(host, [&] { return p.app_.Login().idle.load(); }, 5000);
    Say("idle " + std::to_string(p.app_.Login().idle && login2 && login2->isEnabled() && user && user->isEnabled()));
    if (QAbstractButton* ok = box->buttons().value(0)) QTest::mouseClick(ok, Qt::LeftButton);
    host.ProcessEvents();
  }
  p.ClickTrayItem(true, client::ID_EXIT);
}

struct UpdateScenario {
  std::string asked;  // the elevator's record
  bool exitWhileStopping = false;
  bool stays = false;  // the installer does not run
};

// After the Yes the update thread ends the program (the service stopped,
// the installer started); the loop must be free for that, so the person
// only steps in again if it does not come about.
void RunUpdate(Person& p, vqtest::FakeTunnelService& service, const UpdateScenario& s, QObject& steps) {
  ui::QtHost& host = p.host_;
  p.LogIn();
  if (!WaitFor(host, [&] {
        for (const auto& m : service.Commands())
          if (m.at(0) == VQ_OPEN_CHANNEL) return true;
        return false;
      })) {
    Say("error no open");
  }
  service.status = 4;
  brindleway::NotifyGuiEvent(13);
  QMessageBox* box = p.AwaitBox();
  if (!box) {
    Say("error no box");
    p.ClickTrayItem(true, client::ID_EXIT);
    return;
  }
  Say("box " + box->text().toStdString());
  QAbstractButton* yes = box->button(QMessageBox::Yes);
  if (!yes) {
    Say("error no yes");
    p.ClickTrayItem(true, client::ID_EXIT);
    return;
  }
  Say("yes-click");
  QTest::mouseClick(yes, Qt::LeftButton);
  if (s.exitWhileStopping) {
    if (!WaitFor(host, [&] { return vqtest::ReadFileBytes(s.asked).find(" -s stop") != std::string::npos; }))
      Say("error no stop asked");
    p.ClickTrayItem(true, client::ID_EXIT);
    return;
  }
  if (s.stays) {
    const QString asked = box->text();
    QMessageBox* told = nullptr;
    WaitFor(host, [&] {
      for (uint64_t serial = 1; serial < 64 && !told; ++serial) {
        QMessageBox* b = host.BoxWidget(serial);
        if (b && b->isVisible() && b->text() != asked) told = b;
      }
      return told != nullptr;
    }, kStepLimitMs);
    if (!told) {
      Say("error no box after the installer");
    } else {
      Say("box " + told->text().toStdString());
      if (QAbstractButton* ok = told->buttons().value(0)) QTest::mouseClick(ok, Qt::LeftButton);
      Say("ok-click");
      host.ProcessEvents();
      if (p.app_.Window() && p.app_.Window()->Created()) Say("stayed");
    }
    p.ClickTrayItem(true, client::ID_EXIT);
    return;
  }
  QTimer::singleShot(kStepLimitMs, &steps, [&p] {
    Say("error the update did not end the program");
    p.ClickTrayItem(true, client::ID_EXIT);
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::service::BlockStopSignals();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s tray STATE context|popup COMMAND | login-refused | update ASKED wait|exit|stay\n",
                 argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  TrayScenario tray;
  UpdateScenario update;
  if (scenario == "tray") {
    if (argc < 5) return 2;
    tray.state = argv[2];
    tray.contextMenu = std::strcmp(argv[3], "context") == 0;
    tray.command = std::atoi(argv[4]);
  } else if (scenario == "update") {
    if (argc < 4) return 2;
    update.asked = argv[2];
    update.exitWhileStopping = std::strcmp(argv[3], "exit") == 0;
    update.stays = std::strcmp(argv[3], "stay") == 0;
  } else if (scenario != "login-refused") {
    return 2;
  }

  platform::ui::QtHost host(platform::SystemClock(), VQ_CLIENT_BUILD_DIR "/res");
  client::ClientApp::Settings settings;
  settings.language = 1033;
  settings.programDir = VQ_CLIENT_BUILD_DIR;
  // The adapter's service is taken as running and the tunnel service as
  // stopped, with the manager's answers to an ordinary user: starting it
  // is what this run is about.
  vqtest::FakeServices services;
  if (scenario == "login-refused") {
    services.SetState("Marrowlantern", platform::service::SERVICE_STOPPED);
    // What the service manager tells an ordinary user who starts it.
    services.RefuseStarts("Marrowlantern", platform::ERROR_ACCESS_DENIED);
    settings.connect.openManager = services.Env().openManager;
  }
  // Both services run, the tunnel service served here; its stop after the
  // update goes the way an ordinary user's client stops it.
  std::unique_ptr<vqtest::FakeTunnelService> tunnel;
  if (scenario == "update") {
    settings.connect.openManager = services.Env().openManager;
    settings.update.updater = FAKE_THIMBLESET_PATH;
    tunnel = std::make_unique<vqtest::FakeTunnelService>();
  }
  // A person starting it from the desktop gets the login dialog; the other
  // states start with the window alone (as a web start that waits).
  std::vector<std::string> args{"Marrowlantern"};
  if (scenario == "tray" && tray.state != "login") args.insert(args.end(), {"-d", "-q"});
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  const int status = client::RunMarrowlantern(
      host,
      [&](client::ClientApp& app) {
        Person person(host, app);
        // Ends the person's late steps with the loop.
        QObject steps;
        QTimer::singleShot(0, &steps, [&] {
          if (scenario == "tray") {
            RunTray(person, tray);
          } else if (scenario == "update") {
            RunUpdate(person, *tunnel, update, steps);
          } else {
            RunLoginRefused(person);
          }
        });
        return host.Run();
      },
      static_cast<int>(args.size()), cargs.data(), std::move(settings));
  Say("status " + std::to_string(status));
  return status;
}
