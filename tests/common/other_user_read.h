// Whether another local user (uid 65534, no groups) can read a file: a real
// process started through setpriv tries to. The folders on the way must let
// that user through for the answer to be about the file itself.
#pragma once

#include <string>

namespace vqtest {

bool OtherUserCanRead(const std::string& path);

}  // namespace vqtest
