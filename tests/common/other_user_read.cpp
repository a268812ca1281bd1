/*
 * Checks whether uid and gid 65534, with no groups, can read a file, by running cat under setpriv.
 */
#include "common/other_user_read.h"

#include "common/child_process.h"

namespace vqtest {

bool OtherUserCanRead(const std::string& path) {
  // Only exit status 0 counts as readable; cat's output is thrown away.
  return RunProgramTo("/dev/null", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    "/bin/cat", "--", path}) == 0;
}

}  // namespace vqtest
