/*
 * Hands the session's host-check steps to the CSecurityCheck it was built with, and asks for the
 * keep-alive digest only when a function for it was given.
 */
#include "Brindleway/hostcheck/host_check_setup.h"

namespace brindleway {

int SecurityHostCheck::AwaitDigest(CChannelSession& session) {
  Md5Digest digest{};
  return check_.GetVBSMD5(session, digest.data());
}

HostCheckOutcome SecurityHostCheck::RunSetupCheck(CChannelSession& session) {
  check_.SetCheckLink(&session);
  bool scriptFailed = false;
  const int code = check_.RunSetupCheck(session, &scriptFailed);
  return HostCheckOutcome{code, !scriptFailed};
}

void SecurityHostCheck::CheckOnce() {
  if (!keepAliveDigest_) return;
  // Start 1 lets a changed digest ask for an on-demand run.
  if (const std::optional<Md5Digest> digest = keepAliveDigest_()) check_.OnHostCheckDigest(digest->data(), 1);
}

}  // namespace brindleway
