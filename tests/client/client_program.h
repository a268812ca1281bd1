// What the tests of the client program as a process share: its bounds and
// the sign that it has started.
#pragma once

#include <chrono>
#include <string>

#include "common/log_reader.h"

namespace vqtest {

// A copy that hands over or is told to end ends by itself; one that waited
// would run into this bound. It is far above what a start takes on a loaded
// machine under a sanitizer, so it never measures speed.
inline constexpr int kProgramMs = 30000;
inline constexpr std::chrono::seconds kStartLimit{60};

// The client has come up (its log says so).
inline bool Started() { return ReadLogText().find("Marrowlantern started") != std::string::npos; }

}  // namespace vqtest
