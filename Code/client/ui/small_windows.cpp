/*
 * Fills the tray's dialog registry: the Log, Debug and About template ids each map to a function
 * that opens that window for the ClientApp. The host-check viewer hook is set only when empty.
 */
#include "client/ui/small_windows.h"

#include "client/app/client_app.h"
#include "client/app/host_check_viewer.h"
#include "client/ui/about_dialog.h"
#include "client/ui/debug_dialog.h"
#include "client/ui/log_dialog.h"

namespace client {

void AddSmallWindows(ClientHooks& hooks) {
  hooks.dialogs.try_emplace(IDD_LOG, [](ClientApp& app) { OpenLogDialog(app); });
  hooks.dialogs.try_emplace(IDD_DEBUG, [](ClientApp& app) { OpenDebugDialog(app); });
  hooks.dialogs.try_emplace(IDD_ABOUT, [](ClientApp& app) { OpenAboutDialog(app.Host()); });
  // Checking the hook for emptiness keeps a caller's own viewer.
  if (!hooks.showHostCheckErrorInfo) hooks.showHostCheckErrorInfo = [](ClientApp&) { ShowHostCheckErrorInfo(); };
}

}  // namespace client
