// How wide a window must be for a window manager to show its whole title.
#pragma once

#include <QString>

namespace platform::ui {

// The width of a title bar that shows title uncut: the text in the bold
// face title bars use, and beside it the window's icon and its three
// buttons, each about as wide as the bar is high, with the bar's margins.
int TitleBarWidth(const QString& title);

}  // namespace platform::ui
