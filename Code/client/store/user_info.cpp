#include "client/store/user_info.h"

namespace client {

void CopyUserInfo(user_info& dst, const user_info& src) { dst = src; }

bool IsRemembered(std::string_view flag) { return flag == "1"; }

bool RemembersPassword(const user_info& record) { return IsRemembered(record.REMPASSWORD); }

bool RemembersPin(const user_info& record) { return IsRemembered(record.REMPINWORD); }

user_info WithRememberedSecrets(user_info record) {
  if (!RemembersPassword(record)) record.PASSWORD.clear();
  if (!RemembersPin(record)) record.USBKEY.clear();
  return record;
}

std::string LoginText(const user_info& record) {
  return record.NAME + "@" + record.HOST + ":" + record.PORT;
}

}  // namespace client
