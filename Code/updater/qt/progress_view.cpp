#include "updater/qt/progress_view.h"

#include <QEvent>
#include <QListWidget>
#include <QTimer>

#include "platform/ui/qt/qt_dialog_view.h"
#include "updater/progress_dialog.h"

namespace thimbleset {
namespace {

// Room for a line with a long file name and its time.
constexpr int kEventListMinWidth = 460;

class MinimiseRefuser final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      auto* window = static_cast<QWidget*>(watched);
      if (window->windowState() & Qt::WindowMinimized) {
        // After the change has been delivered, as the window manager expects.
        QTimer::singleShot(0, window, [window] {
          window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
          window->showNormal();
        });
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void AdornProgressView(platform::ui::QtHost& host, platform::ui::Dialog& dialog) {
  platform::ui::QtDialogView* view = host.View(dialog);
  if (view == nullptr) return;
  if (auto* list = view->findChild<QListWidget*>(QString::number(IDC_EVENT_LIST))) {
    list->setMinimumWidth(kEventListMinWidth);
    view->adjustSize();
  }
  const bool shown = view->isVisible();
  view->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  view->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  // Changing the flags hides a shown window.
  if (shown) view->show();
  view->installEventFilter(new MinimiseRefuser(view));
}

}  // namespace thimbleset
