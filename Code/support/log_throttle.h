// A log line that someone outside the process can set off as often as they
// like (a refused pipe connection, a malformed request) is written at most
// once per interval; the first one written after lines were left out says
// how many, so a looping client cannot fill the disk through the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "support/log.h"

// How often one throttled line may reach the log.
inline constexpr std::chrono::milliseconds kLogThrottleInterval{10000};

class LogThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // clock empty: the steady clock.
  explicit LogThrottle(std::chrono::milliseconds interval = kLogThrottleInterval, Clock clock = {});

  template <typename... Args>
  void Print(int level, std::string_view format, const Args&... args) {
    uint64_t leftOut = 0;
    if (!Admit(leftOut)) return;
    LogPrintText(level, WithLeftOut(FormatText(format, args...), leftOut));
  }

 private:
  // True when a line may be written now; leftOut is then the number of
  // lines dropped since the last one written.
  bool Admit(uint64_t& leftOut);
  static std::string WithLeftOut(std::string text, uint64_t leftOut);

  std::chrono::milliseconds interval_;
  Clock clock_;
  std::mutex lock_;
  bool written_ = false;
  std::chrono::steady_clock::time_point last_{};
  uint64_t leftOut_ = 0;
};
