/*
 * Admit lets a line through, under the mutex, when none was written yet or the interval has passed
 * since the last one, and counts the dropped ones for WithLeftOut to append.
 */
#include "support/log_throttle.h"

#include <utility>

LogThrottle::LogThrottle(std::chrono::milliseconds interval, Clock clock)
    : interval_(interval), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

bool LogThrottle::Admit(uint64_t& leftOut) {
  const auto now = clock_();
  std::lock_guard guard(lock_);
  if (written_ && now - last_ < interval_) {
    ++leftOut_;
    return false;
  }
  written_ = true;
  last_ = now;
  leftOut = leftOut_;
  leftOut_ = 0;
  return true;
}

std::string LogThrottle::WithLeftOut(std::string text, uint64_t leftOut) {
  if (leftOut == 0) return text;
  // A text that ends in a newline keeps it last, with the note put before it.
  const bool newline = !text.empty() && text.back() == '\n';
  if (newline) text.pop_back();
  text += FormatText(" (%llu more like it left out)", static_cast<unsigned long long>(leftOut));
  if (newline) text += '\n';
  return text;
}
