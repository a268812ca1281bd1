#include "platform/ui/qt/qt_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/paths/paths.h"
#include "platform/ui/qt/qt_box.h"
#include "platform/ui/qt/qt_dialog_view.h"
#include "platform/ui/qt/qt_menu.h"
#include "platform/ui/win32_ui.h"

namespace platform::ui {

namespace {

// How long a picture waits for the window manager to frame a window, and
// then for the window to be drawn.
constexpr qint64 kFrameWaitMs = 2000;

// Whether every pixel of image has its first pixel's colour.
bool OneColour(const QImage& image) {
  if (image.isNull()) return true;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return false;
  return true;
}

// QApplication keeps argc and argv for its whole life.
int g_argc = 1;
std::string g_programPath;
char* g_argv[2] = {nullptr, nullptr};

}  // namespace

QtHost::QtHost(Clock& clock, std::string resourceDir)
    : HostBase(clock), resourceDir_(std::move(resourceDir)) {
  if (!QCoreApplication::instance()) {
    g_programPath = platform::paths::ModulePath();
    if (g_programPath.empty()) g_programPath = "vq";
    g_argv[0] = g_programPath.data();
    g_argc = 1;
    ownApp_ = std::make_unique<QApplication>(g_argc, g_argv);
  } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "QtHost needs a QApplication, not a plain QCoreApplication\n");
    std::abort();
  }
  QApplication::setQuitOnLastWindowClosed(false);
  if (resourceDir_.empty()) resourceDir_ = platform::paths::SuiteDir() + "/res";
  context_ = std::make_unique<QObject>();
  timer_ = new QTimer(context_.get());
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { FireTimers(); });
  clock.AddWaker(this);
}

QtHost::~QtHost() {
  clock().RemoveWaker(this);
  BeginShutdown();
  for (auto& [dialog, view] : views_)
    if (view) {
      view->Detach();
      delete view.data();
    }
  views_.clear();
  for (auto& [serial, box] : boxes_) delete box.data();
  boxes_.clear();
  delete popup_.data();
  tray_.reset();
  trayMenuWidget_.reset();
  context_.reset();
  // Deferred deletes of this host's widgets run before the application goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtHost::Enqueue(std::function<void()> fn) {
  ++queued_;
  QMetaObject::invokeMethod(
      context_.get(),
      [this, fn = std::move(fn)] {
        --queued_;
        RunPosted(fn);
      },
      Qt::QueuedConnection);
}

void QtHost::ProcessEvents() {
  RequireUiThread("ProcessEvents");
  for (int round = 0; round < 1000; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (queued_ == 0) return;
  }
}

int QtHost::Run() {
  RequireUiThread("Run");
  return QApplication::exec();
}

void QtHost::Quit(int code) {
  if (!IsUiThread()) {
    Post([code] { QCoreApplication::exit(code); });
    return;
  }
  QCoreApplication::exit(code);
}

void QtHost::Wake() {
  // Any thread; the timers are looked at on the UI thread.
  ++queued_;
  QMetaObject::invokeMethod(
      context_.get(),
      [this] {
        --queued_;
        FireTimers();
      },
      Qt::QueuedConnection);
}

void QtHost::FireTimers() {
  if (ShuttingDown()) return;
  while (FireDueTimer()) {
  }
  TimersChanged();
}

void QtHost::TimersChanged() {
  auto due = NextTimerDue();
  if (!due) {
    timer_->stop();
    return;
  }
  const int64_t wait = std::max<int64_t>(0, *due - clock().NowMs());
  timer_->start(static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
}

QPixmap QtHost::Picture(int id) const {
  const std::string path = resourceDir_ + "/" + std::to_string(id) + ".png";
  QPixmap picture(QString::fromStdString(path));
  // A window without its picture still works; the log says what is missing.
  if (picture.isNull()) Log(LogLine("picture_missing").Add("path", path));
  return picture;
}

QtDialogView* QtHost::View(const Dialog& dialog) const {
  auto it = views_.find(&dialog);
  return it == views_.end() ? nullptr : it->second.data();
}

void QtHost::ViewCreate(Dialog& dialog) {
  QWidget* parentWidget = nullptr;
  if (Dialog* parent = dialog.parent()) {
    if (QtDialogView* pv = View(*parent)) parentWidget = pv->PageArea(dialog.hostControlId());
  } else if (Dialog* owner = dialog.owner()) {
    // A page's view is not a window; the window it is in owns the dialog.
    if (QtDialogView* ov = View(*owner)) parentWidget = ov->window();
  }
  views_[&dialog] = new QtDialogView(*this, dialog, parentWidget);
}

void QtHost::ViewDestroy(Dialog& dialog) {
  auto it = views_.find(&dialog);
  if (it == views_.end()) return;
  if (QtDialogView* view = it->second.data()) {
    view->Detach();
    view->hide();
    view->deleteLater();  // a signal of one of its widgets may be running
  }
  views_.erase(it);
}

void QtHost::ViewBox(const PendingBox& box) {
  QWidget* parent = nullptr;
  if (box.owner && *box.owner)
    if (QtDialogView* ov = View(**box.owner)) parent = ov->window();
  QMessageBox* widget = MakeMessageBox(box.text.text, box.caption, box.flags, parent,
                                       [this](uint32_t id) { return LoadString(id); });
  widget->setObjectName(QStringLiteral("box%1").arg(box.serial));
  const uint64_t serial = box.serial;
  QObject::connect(widget, &QMessageBox::buttonClicked, context_.get(), [this, serial, widget](QAbstractButton* b) {
    const int answer = BoxAnswer(widget->standardButton(b));
    boxes_.erase(serial);
    widget->deleteLater();
    AnswerBox(serial, answer);
  });
  boxes_[serial] = widget;
  // Behind a topmost window a box would not be seen.
  if (TopmostWindowShown(widget)) widget->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  widget->show();  // window-modal to its owner, never exec()
  if (box.flags & MB_SETFOREGROUND) {
    widget->raise();
    widget->activateWindow();
  }
}

void QtHost::ViewDropBox(uint64_t serial) {
  auto it = boxes_.find(serial);
  if (it == boxes_.end()) return;
  if (QMessageBox* box = it->second.data()) {
    box->hide();
    box->deleteLater();
  }
  boxes_.erase(it);
}

bool QtHost::TopmostWindowShown(const QWidget* except) const {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != except && w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
        w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
      return true;
  return false;
}

QMessageBox* QtHost::BoxWidget(uint64_t serial) const {
  auto it = boxes_.find(serial);
  return it == boxes_.end() ? nullptr : it->second.data();
}

void QtHost::EnsureTray() {
  if (tray_) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, context_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     switch (reason) {
                       case QSystemTrayIcon::Trigger: TrayLeftPress(); break;
                       case QSystemTrayIcon::Context: DeliverTrayEvent(TrayEvent::RightDown); break;
                       case QSystemTrayIcon::DoubleClick: TrayDoubleClick(); break;
                       default: break;
                     }
                   });
  QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, context_.get(),
                   [this] { DeliverTrayEvent(TrayEvent::BalloonClick); });
  if (trayMenuWidget_) tray_->setContextMenu(trayMenuWidget_.get());
}

void QtHost::TrayLeftPress() {
  // The press of a double-click's second click comes before the double
  // click itself: the first press's wait goes on.
  if (trayClickTimer_ != 0) return;
  // A menu popped up at once would take the mouse, and the second click of
  // a double-click would only close it: a single click is known as one only
  // once a double-click's time has passed without a second.
  trayClickTimer_ = StartTimer(static_cast<uint32_t>(std::max(1, QApplication::doubleClickInterval())), [this] {
    StopTrayClickWait();
    DeliverTrayEvent(TrayEvent::LeftDown);
  });
}

void QtHost::TrayDoubleClick() {
  StopTrayClickWait();
  DeliverTrayEvent(TrayEvent::DoubleClick);
}

void QtHost::StopTrayClickWait() {
  if (trayClickTimer_ == 0) return;
  StopTimer(trayClickTimer_);
  trayClickTimer_ = 0;
}

void QtHost::ViewWindowIcon() {
  // The application's icon is every window's that has none of its own:
  // dialogs and boxes, open or still to come.
  QApplication::setWindowIcon(WindowIconId() != 0 ? QIcon(Picture(WindowIconId())) : QIcon());
}

void QtHost::ViewTray() {
  if (TrayIconId() == 0) {
    StopTrayClickWait();
    if (tray_) tray_->hide();
    return;
  }
  EnsureTray();
  // Kept on the icon object even where no tray shows it (offscreen).
  tray_->setProperty("iconId", TrayIconId());
  tray_->setIcon(QIcon(Picture(TrayIconId())));
  tray_->setToolTip(QString::fromStdString(TrayTip()));
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

void QtHost::ViewBalloon(const std::string& title, const std::string& text, BalloonIcon icon) {
  if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  QSystemTrayIcon::MessageIcon qicon = QSystemTrayIcon::NoIcon;
  if (icon == BalloonIcon::Info) qicon = QSystemTrayIcon::Information;
  if (icon == BalloonIcon::Warning) qicon = QSystemTrayIcon::Warning;
  if (icon == BalloonIcon::Error) qicon = QSystemTrayIcon::Critical;
  tray_->showMessage(QString::fromStdString(title), QString::fromStdString(text), qicon);
}

void QtHost::ViewTrayMenu() {
  MenuModel* menu = TrayMenu();
  if (!menu) {
    if (tray_) tray_->setContextMenu(nullptr);
    // Later: the menu may be removed by one of its own items (Exit), and Qt
    // goes on using it after the item's signal returned.
    if (QMenu* old = trayMenuWidget_.release()) {
      old->hide();
      old->deleteLater();
    }
    return;
  }
  if (!trayMenuWidget_) {
    trayMenuWidget_ = std::make_unique<QMenu>();
    trayMenuWidget_->setObjectName(QStringLiteral("menu%1").arg(menu->id()));
    if (tray_) tray_->setContextMenu(trayMenuWidget_.get());
  }
  FillMenu(*trayMenuWidget_, *menu, context_.get(), [this](int command) { ChooseTrayCommand(command); });
}

void QtHost::PopupMenu(const MenuModel& menu, Dialog* owner, std::function<void(int command)> onCommand) {
  RequireUiThread("PopupMenu");
  QWidget* parent = nullptr;
  if (owner)
    if (QtDialogView* ov = View(*owner)) parent = ov->window();
  delete popup_.data();
  auto* popup = new QMenu(parent);
  popup->setObjectName(QStringLiteral("menu%1").arg(menu.id()));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  std::shared_ptr<Dialog*> token = owner ? owner->token() : nullptr;
  FillMenu(*popup, menu, popup, [token, onCommand = std::move(onCommand)](int command) {
    if (token && (!*token || (*token)->Ended())) return;
    if (onCommand) onCommand(command);
  });
  popup_ = popup;
  popup->popup(QCursor::pos());  // not exec(): no nested loop
}

bool QtHost::Screenshot(Dialog& dialog, const std::string& pngPath) {
  RequireUiThread("Screenshot");
  QtDialogView* view = View(dialog);
  if (!view) return false;
  return SaveWindowPicture(*view->window(), pngPath);
}

bool QtHost::SaveWindowPicture(QWidget& window, const std::string& pngPath) {
  RequireUiThread("SaveWindowPicture");
  const QString path = QString::fromStdString(pngPath);
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.isVisible() || !window.screen()) {
    window.adjustSize();
    ProcessEvents();
    return window.grab().save(path, "PNG");
  }
  // On a real display the picture is what a person sees: the window at the
  // size it has, in the frame and title bar the window manager gave it,
  // taken from the screen once the manager has framed and the window drawn.
  // The platform window asks the X server for the frame each time; the
  // widget's own frame geometry may not have heard of it yet.
  window.raise();
  QWindow* handle = window.windowHandle();
  auto margins = [handle] { return handle ? handle->frameMargins() : QMargins(); };
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kFrameWaitMs && margins().isNull()) {
    ProcessEvents();
    QThread::msleep(10);
  }
  for (int round = 0; round < 10; ++round) {
    ProcessEvents();
    QThread::msleep(10);
  }
  // On a busy machine the window may be framed but not yet drawn: the
  // picture is then one colour. Taken again until it shows something.
  QPixmap picture;
  waited.restart();
  do {
    ProcessEvents();
    const QRect frame = window.geometry().marginsAdded(margins());
    picture = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!OneColour(picture.toImage())) break;
    QThread::msleep(20);
  } while (waited.elapsed() < kFrameWaitMs);
  return picture.save(path, "PNG");
}

}  // namespace platform::ui
