/*
 * Keeps a connection record's text fields within their UTF-16 capacities and applies the secrets
 * rule: a password or PIN survives only while its remember flag reads "1". ForEachText hands every
 * capacity-bound field (all but PROXSERVER) to either the cutting or the checking lambda, so both
 * always see the same field list.
 */
#include "client/store/user_info.h"

#include "platform/text/utf16.h"

namespace client {
namespace {

// Every text field with its capacity.
template <typename Record, typename F>
void ForEachText(Record& r, F&& f) {
  f(r.NAME, kNameCapacity);
  f(r.HOST, kHostCapacity);
  f(r.PORT, kPortCapacity);
  f(r.PASSWORD, kSecretCapacity);
  f(r.USBKEY, kSecretCapacity);
  f(r.LOGINMODE, kSwitchCapacity);
  f(r.ISCURRENT, kSwitchCapacity);
  f(r.ALIASID, kAliasCapacity);
  f(r.REMPASSWORD, kSwitchCapacity);
  f(r.REMPINWORD, kSwitchCapacity);
  f(r.PROXDETECT, kSwitchCapacity);
}

}  // namespace

void CutToCapacities(user_info& record) {
  ForEachText(record, [](std::string& text, size_t capacity) {
    // With capacity 10, a 12-unit or even a 10-unit text is cut to at most 9 units, leaving room
    // for the terminator.
    if (Utf16Length(text) >= capacity) text = CutUtf8ToUnits(text, capacity - 1);
  });
}

bool FitsCapacities(const user_info& record) {
  bool fits = true;
  ForEachText(record, [&](const std::string& text, size_t capacity) { fits = fits && Utf16Length(text) < capacity; });
  return fits;
}

void CopyUserInfo(user_info& dst, const user_info& src) { dst = src; }

bool IsRemembered(std::string_view flag) { return flag == "1"; }

bool RemembersPassword(const user_info& record) { return IsRemembered(record.REMPASSWORD); }

bool RemembersPin(const user_info& record) { return IsRemembered(record.REMPINWORD); }

user_info WithRememberedSecrets(user_info record) {
  // A REMPASSWORD of "0", "" or anything but "1" empties the password; the PIN follows REMPINWORD
  // alike.
  if (!RemembersPassword(record)) record.PASSWORD.clear();
  if (!RemembersPin(record)) record.USBKEY.clear();
  return record;
}

std::string LoginText(const user_info& record) {
  return record.NAME + "@" + record.HOST + ":" + record.PORT;
}

int LoginModeOfText(std::string_view text) {
  if (text == "1") return 1;
  if (text == "2") return 2;
  return 0;
}

}  // namespace client
