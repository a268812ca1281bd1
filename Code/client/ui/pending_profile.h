// The pending profile: the saved-connection record a login is made with,
// stored in the saved-connection store once the tunnel service reports
// "connected". UI thread, except where said.
#pragma once

#include <cstdint>
#include <string>

#include "client/store/user_info.h"
#include "support/conn_info.h"

namespace client {

class ClientApp;

// A web login's connection as the pending profile's fields (UTF-8 texts);
// alias is the login text "user@host:port".
struct WebLoginProfile {
  std::string alias;
  std::string name;
  std::string host;
  std::string port;
  std::string pin;
  int loginMode = 0;
};

// Sets CONN_FLAG_AUTO_LOGON in conn's init when the store's AUTOLOGIN is
// "1" and the current connection's ALIASID is alias. Any thread.
void SetAutoLogonFlagIfCurrent(conn_info& conn, const std::string& alias);

// The pending profile replaced by source.
void BuildPendingProfile(ClientApp& app, const user_info& source);

// A web login's profile made the pending one: the alias of the first saved
// connection whose login text is the web login's, else the login text
// itself; then the auto-logon flag in g_conn as SetAutoLogonFlagIfCurrent
// decides.
void BuildWebPendingProfile(ClientApp& app, const WebLoginProfile& profile);

// Told when a login's connection could not be saved.
inline constexpr uint32_t IDS_CONNECTION_NOT_SAVED = 630;
inline constexpr uint32_t IDS_CONNECTION_NOT_SAVED_TOO_LONG = 631;

// Stores record: a new alias is appended (its PASSWORD kept only with
// REMPASSWORD "1", its USBKEY only with REMPINWORD "1"); a stored one is
// overwritten after a password login (its preferred gateways and what it
// remembers kept); then it becomes the current connection (CURRENTUSER,
// and the current record: what the list and the file now hold). A record
// the file cannot take, or a failed save, is told to the user; a new
// connection is then neither listed nor made current.
void SavePendingProfile(ClientApp& app, const user_info& record);
// The same for the pending profile, which is freed; nothing without one.
void SavePendingProfile(ClientApp& app);

}  // namespace client
