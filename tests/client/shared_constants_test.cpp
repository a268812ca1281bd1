// Names that several parts share stand for the entry their text says: a
// message id against the English string table, an event code against the
// table the service and the client share.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Brindleway/common/constants.h"
#include "client/ui/change_password_dialog.h"
#include "client/ui/login_templates.h"
#include "client/ui/saved_connection_page.h"
#include "client/ui/sms_auth_dialog.h"
#include "support/event_codes.h"
#include "support/language_strings.h"
#include "support/ui_language.h"

namespace {

std::string English(uint32_t id) {
  auto table = ReadLanguageFile(std::string(VQ_CLIENT_SOURCE_DIR) + "/lang/1033/strings.txt",
                                        LANGID_ENGLISH_US);
  if (!table) throw std::runtime_error("the English table does not load");
  const std::string* text = table->Find(id);
  return text ? *text : std::string("<none>");
}

TEST(SharedConstants, MessageNamesMeanTheirText) {
  struct Case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {client::IDS_NO_USER, "Username cannot be null"},
      {client::IDS_NO_USER_INFO, "Please input user info"},
      {client::IDS_NO_PASSWORD, "Password cannot be null"},
      {client::IDS_NO_USB_KEY, "Can't find specific USB key"},
      {client::IDS_REQUIRED_FIELD, "Required field cannot be left blank"},
      {client::IDS_CODE_REQUIRED, "Required field cannot be left blank!"},
      {client::IDS_SMS_TIMEOUT, "Sms Auth timeout!"},
      {client::IDS_WRONG_AUTH_CODE, "There is wrong auth code,please re-enter!"},
  };
  // IDS_REQUIRED_FIELD and IDS_CODE_REQUIRED differ only by a trailing '!', so swapping their
  // names fails here.
  for (const Case& c : cases) EXPECT_EQ(English(c.id), c.text) << c.id;
}

TEST(SharedConstants, EventNamesMeanTheirText) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {VQ_ERR_PROTOCOL_MISMATCH, "Client/server protocol mismatch, please upgrade client software"},
      {VQ_ERR_TUNNEL_ROUTE, "Set tunnel interface route error"},
      {VQ_ERR_UNKNOWN_MESSAGE,
       "Receive new message type, can't process on current version, please upgrade client software"},
      {VQ_ERR_SMS_TIMEOUT, "Sms Auth timeout!"},
      {static_cast<int>(VQ_SMS_WRONG_CODE), "There is wrong auth code,please re-enter!"},
      {static_cast<int>(VQ_SMS_NO_INPUT),
       "No operation of SMS authentication for a long time. You are being logged out."},
  };
  for (const Case& c : cases) {
    const char* text = EventCodeText(c.code);
    EXPECT_STREQ(text == nullptr ? "<none>" : text, c.text) << c.code;
  }
}

}  // namespace
