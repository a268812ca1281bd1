// Waiting in a gui test for what a click brings. A click's box or window
// comes once the host has run what the click set off, which on a loaded
// machine or a real X server may be later than the click's return: a test
// waits for it with the host's events delivered meanwhile, never looks once.
#pragma once

#include <QMessageBox>

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/eventually.h"
#include "platform/ui/qt/qt_host.h"

namespace vqtest {

// Until done() holds (false after the limit), the host's events delivered
// between the looks.
inline bool AwaitUi(platform::ui::QtHost& host, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return Eventually(
      [&] {
        host.ProcessEvents();
        return done();
      },
      limit);
}

// The shown box whose text is this string entry (any box for 0), once it
// is there; null after the limit.
inline QMessageBox* AwaitBox(platform::ui::QtHost& host, uint32_t stringId = 0) {
  QMessageBox* found = nullptr;
  AwaitUi(host, [&] {
    for (const platform::ui::PendingBox& pending : host.PendingBoxes()) {
      if (stringId != 0 && pending.text.stringId != stringId) continue;
      QMessageBox* box = host.BoxWidget(pending.serial);
      if (box != nullptr && box->isVisible()) {
        found = box;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vqtest
