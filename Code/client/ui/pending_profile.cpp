#include "client/ui/pending_profile.h"

#include "client/app/client_app.h"
#include "client/store/process_store.h"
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

void SavePendingProfile(ClientApp& app, const user_info& record) {
  user_info stored = record;
  if (const std::optional<user_info> saved = g_xmlConfig.FindUser(record.ALIASID)) {
    if (app.Conn().auth_type == AUTH_TYPE_PASSWORD) {
      // Whether a secret is kept is the stored connection's choice, and the
      // dialog's record has no preferred gateways: the stored ones stay.
      stored.REMPASSWORD = saved->REMPASSWORD;
      stored.REMPINWORD = saved->REMPINWORD;
      stored.PROXSERVER = saved->PROXSERVER;
      g_xmlConfig.CopyToListEntry(stored);
      if (!g_xmlConfig.SaveUser(stored)) LogPrint(LOG_ERR, "Save connection %s failed\n", stored.ALIASID);
    } else {
      // Not rewritten: the current record is the stored connection as it
      // is, not a web login's record that says nothing of what it keeps.
      stored = *saved;
    }
  } else {
    g_xmlConfig.AddListEntry(stored);
    if (!g_xmlConfig.AddUser(stored)) LogPrint(LOG_ERR, "Add connection %s failed\n", stored.ALIASID);
  }
  g_xmlConfig.SetCurrentUser(stored.ALIASID);
  g_xmlConfig.CopyToCurrentUser(stored);
}

void SavePendingProfile(ClientApp& app) {
  const std::optional<user_info> pending = app.Login().Pending();
  if (!pending) return;
  SavePendingProfile(app, *pending);
  app.Login().FreePending();
}

}  // namespace client
