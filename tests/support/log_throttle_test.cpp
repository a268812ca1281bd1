/*
 * LogThrottle takes an interval and a clock function. The tests drive a fake clock and read the
 * resulting lines from the log file. The first line asked for in an interval is written, later
 * ones are counted instead, and the count is appended to the next line that gets written.
 */
#include "support/log_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/log_reader.h"
#include "common/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Lines of the log file that carry the marker, in order.
std::vector<std::string> MarkedLines(const std::string& marker) {
  // Each line is kept from the marker onward, so the stamp prefix and the CR are left out of
  // comparisons.
  const std::string text = vqtest::ReadLogText();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(marker) != std::string::npos) lines.push_back(line.substr(line.find(marker)));
    start = end + 1;
  }
  return lines;
}

struct Case {
  const char* name;
  std::vector<int> attemptsAtMs;       // when each line is asked for
  std::vector<std::string> expected;  // what reaches the file
};

class LogThrottleTest : public ::testing::TestWithParam<Case> {
 protected:
  vqtest::TempRoot root_;
};

TEST_P(LogThrottleTest, WritesOncePerIntervalAndCountsWhatWasLeftOut) {
  Time now{};
  LogThrottle throttle(10000ms, [&now] { return now; });
  // Every attempt lies an hour past the fake clock's zero point.
  const Time start = now + 1h;
  int n = 0;
  for (int ms : GetParam().attemptsAtMs) {
    now = start + std::chrono::milliseconds(ms);
    // n numbers the attempts so the expected lines show which ones were written. With {0, 1, 2,
    // 10000}, attempt 1 is written, attempts 2 and 3 are counted, and attempt 4 carries "(2 more
    // like it left out)".
    throttle.Print(LOG_ERR, "refused peer %d\n", ++n);
  }
  EXPECT_EQ(MarkedLines("refused peer"), GetParam().expected);
}

// In the last case, the lines at 0, 10000 and 20000 are written, each reporting the single line
// left out since the one before.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogThrottleTest,
    ::testing::Values(
        Case{"FirstLineAlwaysWritten", {0}, {"refused peer 1"}},
        Case{"BurstWithinIntervalWritesOne", {0, 1, 2, 9999}, {"refused peer 1"}},
        Case{"NextIntervalSaysHowManyWereLeftOut",
             {0, 1, 2, 10000},
             {"refused peer 1", "refused peer 4 (2 more like it left out)"}},
        Case{"QuietSpellsWriteEachLinePlain", {0, 10000, 25000}, {"refused peer 1", "refused peer 2", "refused peer 3"}},
        Case{"CountStartsAgainAfterItIsWritten",
             {0, 5, 10000, 10001, 20000},
             {"refused peer 1", "refused peer 3 (1 more like it left out)", "refused peer 5 (1 more like it left out)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogThrottleFlood, AHundredThousandRefusalsWriteOneLine) {
  vqtest::TempRoot root;
  // A clock that never moves: the whole flood falls in one interval however
  // slowly the loop runs.
  const Time now = Time{} + 1h;
  // Because the clock is frozen inside one kLogThrottleInterval, only the first of the 100000
  // lines can be written.
  LogThrottle throttle(kLogThrottleInterval, [now] { return now; });
  for (int i = 0; i < 100000; ++i) throttle.Print(LOG_ERR, "flooded line\n");
  EXPECT_EQ(MarkedLines("flooded line").size(), 1u);
}

}  // namespace
