#include "client/store/user_info.h"

namespace client {

void CopyUserInfo(user_info& dst, const user_info& src) { dst = src; }

bool RemembersPassword(const user_info& record) { return record.REMPASSWORD == "1"; }

bool RemembersPin(const user_info& record) { return record.REMPINWORD == "1"; }

user_info WithRememberedSecrets(user_info record) {
  if (!RemembersPassword(record)) record.PASSWORD.clear();
  if (!RemembersPin(record)) record.USBKEY.clear();
  return record;
}

std::string LoginText(const user_info& record) {
  return record.NAME + "@" + record.HOST + ":" + record.PORT;
}

}  // namespace client
