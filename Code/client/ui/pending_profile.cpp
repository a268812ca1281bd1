#include "client/ui/pending_profile.h"

#include "client/app/client_app.h"
#include "client/app/top_most_message.h"
#include "client/store/process_store.h"
#include "platform/ui/win32_ui.h"
#include "support/log.h"

namespace client {

void SetAutoLogonFlagIfCurrent(conn_info& conn, const std::string& alias) {
  const std::optional<user_info> current = g_xmlConfig.GetCurrentUser();
  if (g_xmlConfig.GetAutoLogin().value_or("") == "1" && current && current->ALIASID == alias) {
    conn.init |= CONN_FLAG_AUTO_LOGON;
  }
}

void BuildPendingProfile(ClientApp& app, const user_info& source) { app.Login().SetPending(source); }

void BuildWebPendingProfile(ClientApp& app, const WebLoginProfile& profile) {
  user_info record;
  const std::optional<user_info> saved = g_xmlConfig.FindByLogin(profile.alias);
  record.ALIASID = saved ? saved->ALIASID : profile.alias;
  record.NAME = profile.name;
  record.HOST = profile.host;
  record.PORT = profile.port;
  record.USBKEY = profile.pin;
  record.LOGINMODE = std::to_string(profile.loginMode);
  BuildPendingProfile(app, record);
  conn_info conn = app.Conn();
  SetAutoLogonFlagIfCurrent(conn, record.ALIASID);
  app.SetConn(conn);
}

namespace {

// The user learns at once that the connection is not kept, and why: the
// next start would not offer it.
void TellNotSaved(ClientApp& app, uint32_t stringId) {
  ShowTopMostMessageOverLogin(app, app.Host().String(stringId), platform::ui::MB_ICONERROR);
}

}  // namespace

void SavePendingProfile(ClientApp& app, const user_info& record) {
  user_info stored = record;
  if (!FitsCapacities(stored)) {
    // The dialog takes a longer server name than a saved connection holds.
    LogPrint(LOG_ERR, "Connection %s not saved: a value is longer than its field\n", stored.ALIASID);
    TellNotSaved(app, IDS_CONNECTION_NOT_SAVED_TOO_LONG);
    return;
  }
  if (const std::optional<user_info> saved = g_xmlConfig.FindUser(record.ALIASID)) {
    if (app.Conn().auth_type == AUTH_TYPE_PASSWORD) {
      // Whether a secret is kept is the stored connection's choice, and the
      // dialog's record has no preferred gateways: the stored ones stay.
      stored.REMPASSWORD = saved->REMPASSWORD;
      stored.REMPINWORD = saved->REMPINWORD;
      stored.PROXSERVER = saved->PROXSERVER;
      if (!g_xmlConfig.SaveUser(stored)) {
        LogPrint(LOG_ERR, "Save connection %s failed\n", stored.ALIASID);
        TellNotSaved(app, IDS_CONNECTION_NOT_SAVED);
        // What the file holds stays the current connection.
        stored = *saved;
      } else {
        g_xmlConfig.CopyToListEntry(stored);
      }
    } else {
      // Not rewritten: the current record is the stored connection as it
      // is, not a web login's record that says nothing of what it keeps.
      stored = *saved;
    }
  } else if (g_xmlConfig.AddUser(stored)) {
    g_xmlConfig.AddListEntry(stored);
  } else {
    // Neither listed nor current: CURRENTUSER names only what the file holds.
    LogPrint(LOG_ERR, "Add connection %s failed\n", stored.ALIASID);
    TellNotSaved(app, IDS_CONNECTION_NOT_SAVED);
    return;
  }
  if (!g_xmlConfig.SetCurrentUser(stored.ALIASID)) {
    LogPrint(LOG_ERR, "Set current connection %s failed\n", stored.ALIASID);
  }
  g_xmlConfig.CopyToCurrentUser(stored);
}

void SavePendingProfile(ClientApp& app) {
  const std::optional<user_info> pending = app.Login().Pending();
  if (!pending) return;
  SavePendingProfile(app, *pending);
  app.Login().FreePending();
}

}  // namespace client
