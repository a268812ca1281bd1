/*
 * Prepares a USB-key or web login and starts the connect on the UI thread: it records the login
 * mode, builds the pending web profile from the connection settings and hands over to the
 * launcher.
 */
#include "client/app/connect_to_server.h"

#include <string>

#include "client/app/client_app.h"
#include "client/app/connect_launcher.h"
#include "client/ui/pending_profile.h"
#include "support/conn_info.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace client {

// 0 unless the USB key or web connect flag is set; then 2 when the USB-key-only flag is set as
// well, else 1.
int LoginModeOfInit(unsigned init) {
  if ((init & (CONN_FLAG_USB_KEY | CONN_FLAG_WEB_CONNECT)) == 0) return 0;
  return (init & CONN_FLAG_USB_KEY_ONLY) == 0 ? 1 : 2;
}

int ConnectToServerWithUsbKey(ClientApp& app) {
  // From another thread the call is repeated on the UI thread through Send, and its result is
  // returned here.
  if (!app.Host().IsUiThread()) {
    int result = -1;
    app.Host().Send([&app, &result] { result = ConnectToServerWithUsbKey(app); });
    return result;
  }
  LogPrint(LOG_DEBUG, "ConnectToServerWithUsbKey \n");
  conn_info conn = app.Conn();
  const std::string user = AnsiToUtf8(conn.user);
  const std::string host = AnsiToUtf8(conn.host);

  const int mode = LoginModeOfInit(conn.init);
  if (mode == 2) {
    conn.auth_type = AUTH_TYPE_USB_KEY_ONLY;
    app.SetConn(conn);
  }
  app.SetLoginMode(mode);

  WebLoginProfile profile;
  profile.alias = user + "@" + host + ":" + std::to_string(conn.port);
  profile.name = user;
  profile.host = host;
  profile.port = std::to_string(conn.port);
  profile.pin = AnsiToUtf8(conn.secret2);
  profile.loginMode = mode;
  BuildWebPendingProfile(app, profile);
  return app.Launcher().StartConnect();
}

}  // namespace client
