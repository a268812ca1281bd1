// The replay window alone: each case is a history of sequence numbers
// accepted and then the verdicts of the next numbers, in order (each one
// recorded when fresh), with the block ring wrapped, jumped over and
// reordered into.
#include "Brindleway/datapath/replay_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindleway {
namespace {

using Verdict = ReplayWindow::Verdict;

constexpr uint32_t W = kReplayWindowSize;
constexpr uint32_t kMax = 0xFFFFFFFFu;

struct Step {
  uint32_t seq;
  Verdict verdict;
};

struct Case {
  std::string name;
  std::vector<uint32_t> history;  // each accepted, each must be fresh
  std::vector<Step> steps;
};

std::string ToString(Verdict verdict) {
  switch (verdict) {
    case Verdict::Fresh:
      return "Fresh";
    case Verdict::Replayed:
      return "Replayed";
    case Verdict::TooOld:
      return "TooOld";
    case Verdict::Unnumbered:
      return "Unnumbered";
  }
  return "?";
}

// 1 .. n.
std::vector<uint32_t> Upto(uint32_t n) {
  std::vector<uint32_t> out;
  for (uint32_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

class ReplayWindowCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayWindowCases, VerdictsInOrder) {
  const Case& c = GetParam();
  ReplayWindow window;
  for (uint32_t seq : c.history) ASSERT_EQ(ToString(window.Accept(seq)), ToString(Verdict::Fresh)) << seq;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // The early look agrees with the decision, and changes nothing.
    EXPECT_EQ(ToString(window.Check(step.seq)), ToString(step.verdict)) << "check, step " << i << ", seq " << step.seq;
    EXPECT_EQ(ToString(window.Accept(step.seq)), ToString(step.verdict)) << "step " << i << ", seq " << step.seq;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayWindowCases,
    ::testing::Values(
        Case{"FirstPacket", {}, {{1, Verdict::Fresh}, {1, Verdict::Replayed}}},
        // A lossy path may lose the first datagrams.
        Case{"FirstPacketLate", {}, {{5000, Verdict::Fresh}, {3017, Verdict::Fresh}, {3016, Verdict::TooOld}}},
        Case{"InOrder", {}, {{1, Verdict::Fresh}, {2, Verdict::Fresh}, {3, Verdict::Fresh}, {4, Verdict::Fresh}}},
        Case{"Duplicate", Upto(10), {{10, Verdict::Replayed}, {1, Verdict::Replayed}, {5, Verdict::Replayed}}},
        Case{"ReorderWithinWindow",
             {},
             {{3, Verdict::Fresh},
              {1, Verdict::Fresh},
              {2, Verdict::Fresh},
              {100, Verdict::Fresh},
              {64, Verdict::Fresh},
              {65, Verdict::Fresh},
              {63, Verdict::Fresh},
              {64, Verdict::Replayed},
              {99, Verdict::Fresh}}},
        // The oldest number the window still holds, and the one before it.
        Case{"EdgeOfTheWindow",
             {10000},
             {{10000 - W + 1, Verdict::Fresh},
              {10000 - W + 1, Verdict::Replayed},
              {10000 - W, Verdict::TooOld},
              {1, Verdict::TooOld}}},
        // Every number of a full window seen: each is a replay.
        Case{"FullWindowRemembered",
             Upto(W + 200),
             {{201, Verdict::Replayed}, {W + 200, Verdict::Replayed}, {200, Verdict::TooOld}}},
        // A jump past the whole ring forgets everything behind it, yet the
        // numbers just below the new highest are new.
        Case{"BigJump",
             Upto(100),
             {{100 + 10 * W, Verdict::Fresh},
              {100 + 10 * W - 1, Verdict::Fresh},
              {100 + 9 * W, Verdict::TooOld},
              {50, Verdict::TooOld},
              {100 + 10 * W, Verdict::Replayed}}},
        // A jump of less than the ring: the blocks it passes over held old
        // numbers of the same ring slots, which must not look seen.
        Case{"JumpClearsTheBlocksItPasses",
             Upto(200),
             {{200 + kReplayBlocks * kReplayBlockBits - 64, Verdict::Fresh},
              {200 + kReplayBlocks * kReplayBlockBits - 65, Verdict::Fresh},
              {200 + kReplayBlocks * kReplayBlockBits - 128, Verdict::Fresh},
              {200 + kReplayBlocks * kReplayBlockBits - 64, Verdict::Replayed},
              // The slot of 192 .. 255, not passed over, still holds them.
              {201, Verdict::Fresh},
              {200, Verdict::TooOld}}},
        // The ring wraps many times in a stream in order; the slots reused
        // start empty.
        Case{"BlockWrap",
             Upto(5 * kReplayBlocks * kReplayBlockBits + 7),
             {{5 * kReplayBlocks * kReplayBlockBits + 8, Verdict::Fresh},
              {5 * kReplayBlocks * kReplayBlockBits + 64, Verdict::Fresh},
              {5 * kReplayBlocks * kReplayBlockBits + 63, Verdict::Fresh},
              {5 * kReplayBlocks * kReplayBlockBits + 63, Verdict::Replayed},
              {4 * kReplayBlocks * kReplayBlockBits + 8, Verdict::TooOld}}},
        Case{"TopOfTheNumbers",
             {kMax - 5},
             {{kMax, Verdict::Fresh}, {kMax, Verdict::Replayed}, {kMax - 1, Verdict::Fresh}, {kMax - W, Verdict::TooOld}}},
        // 0 from a gateway that numbers nothing: the window goes off for
        // good, so every datagram passes, 0 again and repeats included.
        Case{"SeqZeroTurnsTheWindowOff",
             {},
             {{0, Verdict::Unnumbered},
              {0, Verdict::Fresh},
              {0, Verdict::Fresh},
              {7, Verdict::Fresh},
              {7, Verdict::Fresh}}},
        Case{"SeqZeroAfterNumbers", Upto(5), {{5, Verdict::Replayed}, {0, Verdict::Unnumbered}, {5, Verdict::Fresh}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ReplayWindow, CheckRecordsNothing) {
  ReplayWindow window;
  EXPECT_EQ(window.Check(9), Verdict::Fresh);
  EXPECT_EQ(window.Check(0), Verdict::Unnumbered);
  EXPECT_EQ(window.Check(9), Verdict::Fresh);
  EXPECT_FALSE(window.Off());
  EXPECT_EQ(window.Highest(), 0u);
  EXPECT_EQ(window.Accept(9), Verdict::Fresh);
  EXPECT_EQ(window.Highest(), 9u);
}

}  // namespace
}  // namespace brindleway
