#include "platform/ui/qt/qt_title_width.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

namespace platform::ui {

namespace {

// The icon, minimize, maximize and close.
constexpr int kTitleBarButtons = 4;
// Room around the text and each button, and the frame's two sides.
constexpr int kTitleBarPadding = 8;

}  // namespace

int TitleBarWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int barHeight = metrics.height() + kTitleBarPadding;
  return metrics.horizontalAdvance(title) + kTitleBarButtons * (barHeight + kTitleBarPadding) +
         4 * kTitleBarPadding;
}

}  // namespace platform::ui
