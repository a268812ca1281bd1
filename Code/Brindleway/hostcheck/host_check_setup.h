// Where the host check meets the channel session: the set-up's check once
// the gateway's digest is in, the cycle's start after a successful set-up
// and its stop at the close, and the one-shot check that a keep-alive
// carrying a new digest asks for (WM_CHANNEL_HOST_CHECK).
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "Brindleway/channel/session_parts.h"
#include "Brindleway/hostcheck/security_check.h"

namespace brindleway {

// The channel session's real host-check part.
class SecurityHostCheck final : public HostCheck {
 public:
  // keepAliveDigest gives the digest the last such keep-alive carried
  // (nothing, or no function: no data path). check must outlive this part.
  SecurityHostCheck(CSecurityCheck& check, std::function<std::optional<Md5Digest>()> keepAliveDigest)
      : check_(check), keepAliveDigest_(std::move(keepAliveDigest)) {}

  int AwaitDigest(CChannelSession& session) override;
  HostCheckOutcome RunSetupCheck(CChannelSession& session) override;
  void StartCycle() override { check_.StartHostCheckCycle(); }
  void StopCycle() override { check_.StopHostCheckCycle(); }
  void CheckOnce() override;

 private:
  CSecurityCheck& check_;
  std::function<std::optional<Md5Digest>()> keepAliveDigest_;
};

}  // namespace brindleway
