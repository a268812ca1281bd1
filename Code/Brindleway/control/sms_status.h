// The gateway's SMS refusal statuses as the client application's codes.
#pragma once

#include <cstdint>

namespace brindleway {

// The code kSmsStatusCodes gives status. A status the client does not
// know is still a refusal: 1027, never 0.
int MapSmsStatus(int32_t status);

}  // namespace brindleway
