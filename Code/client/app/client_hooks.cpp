#include "client/app/client_hooks.h"

#include "client/app/client_app.h"
#include "client/app/client_constants.h"
#include "client/app/connect_to_server.h"
#include "client/app/main_window.h"
#include "client/app/password_requests.h"
#include "client/app/portal_url.h"
#include "client/app/preferred_gateways.h"
#include "client/app/sms_auth.h"
#include "client/ui/change_password_dialog.h"
#include "client/ui/login_dialog.h"
#include "client/app/usb_key_watch.h"
#include "client/ui/network_info_dialog.h"
#include "client/ui/options_dialog.h"
#include "client/store/process_store.h"
#include "client/ui/small_windows.h"
#include "support/log.h"

namespace client {

ClientHooks WithDefaults(ClientHooks hooks) {
  // The parts this build has.
  if (!hooks.connectToServerWithUsbKey) hooks.connectToServerWithUsbKey = ConnectToServerWithUsbKey;
  // The preferred-gateway list and its switch.
  if (!hooks.isProxIp) hooks.isProxIp = [](ClientApp& app, uint32_t address) { return app.Preferred().IsProxIP(address); };
  if (!hooks.addPreferServer) {
    hooks.addPreferServer = [](ClientApp& app, uint32_t address, uint32_t port) {
      app.Preferred().AddPreferServIPandPort(address, port);
    };
  }
  if (!hooks.storedPreferListHasEntry) {
    hooks.storedPreferListHasEntry = [](ClientApp& app) { return app.Preferred().AddPreferServIPandPort(); };
  }
  if (!hooks.startPreferSwitch) hooks.startPreferSwitch = [](ClientApp& app) { app.Preferred().ProcessPreferServIP(true); };
  if (!hooks.setSwitchEvent) hooks.setSwitchEvent = [](ClientApp& app) { app.Preferred().SetSwitchEvent(); };
  if (!hooks.connectEndedInClient) {
    hooks.connectEndedInClient = [](ClientApp& app) { app.Preferred().ConnectEndedInClient(); };
  }
  // The USB-key watch on every device change of a USB-key login.
  if (!hooks.onDeviceChange) hooks.onDeviceChange = StartUsbKeyWatch;
  if (!hooks.openUrl) hooks.openUrl = [](ClientApp&, const std::string& url) { OpenGatewayUrl(url); };
  // The dispatcher has picked the UI language's title already.
  if (!hooks.insertPortalItem) {
    hooks.insertPortalItem = [](ClientApp& app, const std::string& title) {
      if (app.Window() != nullptr) app.Window()->InsertPortalItem(title, title);
    };
  }
  // The update trigger.
  if (!hooks.startUpdateThread) hooks.startUpdateThread = [](ClientApp& app, int mode) { app.Updates().Start(mode); };
  if (!hooks.setUpdateGate) hooks.setUpdateGate = [](ClientApp& app) { app.Updates().SetGate(); };
  if (!hooks.createUpdateGate) hooks.createUpdateGate = [](ClientApp& app) { app.Updates().CreateGate(); };
  // The dialogs this build has, unless a caller put its own in their place.
  hooks.dialogs.try_emplace(kNetworkInfoTemplate, [](ClientApp& app) { OpenNetworkInfo(app); });
  // Options (menu 40022 and the login dialog's "test").
  hooks.dialogs.try_emplace(kOptionsTemplate, [](ClientApp& app) { OpenOptionsDialog(app); });
  // Change Password: its dialog, and the results the report pipe brings it.
  hooks.dialogs.try_emplace(IDD_CHANGE_PASSWORD, [](ClientApp& app) { OpenChangePasswordDialog(app); });
  if (!hooks.onPasswordResult) hooks.onPasswordResult = OnPasswordResult;
  // Log, Debug, About and the small helpers.
  AddSmallWindows(hooks);
  if (!hooks.insertChangePasswordItem) {
    hooks.insertChangePasswordItem = [](ClientApp& app) {
      if (app.Window() != nullptr) app.Window()->InsertChangePasswordItem();
    };
  }
  if (!hooks.onSmsEvent) hooks.onSmsEvent = [](ClientApp& app, uint32_t step) { CSmsAuth(app).ProcessBrindlewayCommand(step); };
  // The login dialog.
  InstallLoginDialog(hooks);
  return hooks;
}

}  // namespace client
