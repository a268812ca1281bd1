// One saved connection as the client application keeps it in memory. The
// field names are those of the XML elements they mirror; secrets are plain
// here and sealed only in the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// Capacities of the text fields in UTF-16 units, terminator included: a
// field holds at most one unit less.
inline constexpr size_t kAliasCapacity = 260;     // ALIASID
inline constexpr size_t kNameCapacity = 260;      // NAME
inline constexpr size_t kHostCapacity = 50;       // HOST
inline constexpr size_t kPortCapacity = 10;       // PORT
inline constexpr size_t kSecretCapacity = 260;    // PASSWORD, USBKEY
inline constexpr size_t kSwitchCapacity = 10;     // LOGINMODE, ISCURRENT, REMPASSWORD, REMPINWORD, PROXDETECT

struct user_info {
  std::string NAME;       // user name
  std::string HOST;       // gateway host name or address
  std::string PORT;       // decimal text
  std::string PASSWORD;   // plain, in memory only
  std::string USBKEY;     // the USB-key PIN, plain, in memory only
  std::string LOGINMODE;  // "0" password, "1" password and USB key, "2" USB key only
  std::string ISCURRENT;  // written into an ISCURRENT element that exists; never read back
  std::string ALIASID;    // the connection's alias, its key
  std::string REMPASSWORD;  // "1": the password is remembered
  std::string REMPINWORD;   // "1": the PIN is remembered
  std::vector<std::string> PROXSERVER;  // preferred gateways "address:port", in file order
  std::string PROXDETECT;   // "1": proximity auto detection on

  bool operator==(const user_info&) const = default;
};

// Each text field cut to its capacity, never inside a character.
void CutToCapacities(user_info& record);
// Whether every text field fits its capacity.
bool FitsCapacities(const user_info& record);

// Every field of src into dst, the preferred-gateway list as a copy.
void CopyUserInfo(user_info& dst, const user_info& src);

// The one rule for secrets: a password or PIN is kept, in the file and in
// every record the store holds in memory, only while its REMPASSWORD /
// REMPINWORD is "1". A record kept otherwise would let a check pass (an
// automatic login "with its password") that the next start cannot honour.
bool IsRemembered(std::string_view flag);  // the text of REMPASSWORD / REMPINWORD
bool RemembersPassword(const user_info& record);
bool RemembersPin(const user_info& record);
// record with the secrets it does not remember emptied.
user_info WithRememberedSecrets(user_info record);

// A stored LOGINMODE as a mode: "1" and "2" are theirs, anything else
// (a damaged file too) counts as 0.
int LoginModeOfText(std::string_view text);

// NAME "@" HOST ":" PORT: how a login handed over from outside is matched
// with a saved connection.
std::string LoginText(const user_info& record);

}  // namespace client
