#include "support/impersonation.h"

#include "platform/process/desktop_user.h"
#include "platform/process/user_context.h"
#include "support/channel_user.h"

int ImpersonateExplorerUser(const std::string& procRoot) {
  // Before any open the service has no user of its own yet; the desktop's
  // owner is the best guess for whose settings to read.
  std::optional<uid_t> uid = ChannelUser();
  if (!uid) uid = platform::process::FindDesktopUser(procRoot);
  if (!uid) return 0;
  const auto user = platform::process::LookupUser(*uid);
  if (!user) return 0;
  platform::process::ImpersonateUser(*user);
  return 1;
}
