#include "Brindleway/datapath/replay_window.h"

namespace brindleway {

ReplayWindow::Verdict ReplayWindow::Check(uint32_t seq) const {
  if (off_) return Verdict::Fresh;
  if (seq == 0) return Verdict::Unnumbered;
  if (seq > highest_) return Verdict::Fresh;
  if (highest_ - seq >= kReplayWindowSize) return Verdict::TooOld;
  return (blocks_[Block(seq)] & Bit(seq)) != 0 ? Verdict::Replayed : Verdict::Fresh;
}

ReplayWindow::Verdict ReplayWindow::Accept(uint32_t seq) {
  const Verdict verdict = Check(seq);
  if (verdict == Verdict::Unnumbered) {
    off_ = true;
    return verdict;
  }
  if (verdict != Verdict::Fresh || off_) return verdict;
  if (seq > highest_) {
    // The blocks between the highest block and seq's now hold numbers
    // ahead of the window: emptied, all of the ring at most.
    const uint32_t from = highest_ / kReplayBlockBits;
    const uint32_t to = seq / kReplayBlockBits;
    const uint32_t steps = to - from < kReplayBlocks ? to - from : kReplayBlocks;
    for (uint32_t i = 1; i <= steps; ++i) blocks_[(from + i) % kReplayBlocks] = 0;
    highest_ = seq;
  }
  blocks_[Block(seq)] |= Bit(seq);
  return Verdict::Fresh;
}

}  // namespace brindleway
