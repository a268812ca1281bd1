// The channel session's real SMS part: the exchange the service's SMS data
// runs with the gateway and the client application.
#pragma once

#include <string>

#include "Brindleway/channel/session_parts.h"
#include "Brindleway/channel/sms_auth.h"

namespace brindleway {

class SmsAuthExchange final : public SmsExchange {
 public:
  // data must outlive this part.
  explicit SmsAuthExchange(CSmsAuthData& data) : data_(data) {}

  int Exchange(CChannelSession& session) override { return data_.Exchange(session); }
  void SendCode(const std::string& code) override { data_.SendSmsAuthCodeToServer(code); }
  void RequestNewCode() override { data_.ReqSmsAuthCode(0); }

 private:
  CSmsAuthData& data_;
};

}  // namespace brindleway
