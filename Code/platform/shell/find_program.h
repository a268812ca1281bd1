// A program named without a folder, looked up the way a shell would: the
// absolute folders of $PATH in order (an empty or relative entry, which
// would mean the current folder, is never used).
#pragma once

#include <string>
#include <string_view>

namespace platform::shell {

// The path of the first executable regular file of that name; "" when none.
std::string FindProgramInPath(std::string_view name);

}  // namespace platform::shell
