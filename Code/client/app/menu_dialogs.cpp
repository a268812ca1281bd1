/*
 * Maps each tray menu dialog template to the function that opens it; the main window calls this
 * only when no dialog of that template is already open.
 */
#include "client/app/menu_dialogs.h"

#include "client/app/client_app.h"

namespace client {

void OpenMenuDialog(ClientApp& app, int templateId) {
  switch (templateId) {
    case IDD_NETWORK_INFO: OpenNetworkInfo(app); break;
    case IDD_OPTIONS: OpenOptionsDialog(app); break;
    case IDD_CHANGE_PASSWORD: OpenChangePasswordDialog(app); break;
    case IDD_LOG: OpenLogDialog(app); break;
    case IDD_DEBUG: OpenDebugDialog(app); break;
    case IDD_ABOUT: OpenAboutDialog(app.Host()); break;
    default: break;
  }
}

}  // namespace client
