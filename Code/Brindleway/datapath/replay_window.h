// The anti-replay window of one inbound SA (RFC 4303 section 3.4.3) as a
// ring of 64-bit blocks (RFC 6479): sliding it forward clears whole blocks
// instead of shifting bits, so a datagram costs the same at any window size.
//
// The ring holds kReplayBlocks blocks; the block the highest number lies in
// is only partly inside the window, so the window proper is one block
// less: kReplayWindowSize numbers below and including the highest one seen.
//
// A sender that numbers starts at 1 and never sends 0 (RFC 4303 forbids
// it): an authentic datagram numbered 0 means the gateway does not number
// at all, and from then on the window lets everything through on that SA.
//
// Check (before the ICV) changes nothing and is only a cheap early refusal;
// Accept (after the ICV passed) decides and records. Only authentic
// datagrams may go to Accept, or a forged number could slide the window
// past the gateway's. Not thread-safe: its SA's inbound lock guards it.
#pragma once

#include <array>
#include <cstdint>

namespace brindleway {

inline constexpr uint32_t kReplayBlockBits = 64;
inline constexpr uint32_t kReplayBlocks = 32;  // a power of two
inline constexpr uint32_t kReplayWindowSize = (kReplayBlocks - 1) * kReplayBlockBits;  // 1984

class ReplayWindow {
 public:
  enum class Verdict {
    Fresh,       // never seen and inside or ahead of the window
    Replayed,    // seen before
    TooOld,      // behind the window
    Unnumbered,  // 0 on a window still on: Accept turns it off
  };

  // Whether seq may be new; records nothing.
  Verdict Check(uint32_t seq) const;
  // For an authentic datagram: its verdict, recorded when Fresh (the window
  // slides forward to it when it is the highest yet); Unnumbered turns the
  // window off for good. Deliver the datagram for Fresh and Unnumbered.
  Verdict Accept(uint32_t seq);

  bool Off() const { return off_; }
  // The highest number accepted, 0 before the first.
  uint32_t Highest() const { return highest_; }

 private:
  static uint32_t Block(uint32_t seq) { return (seq / kReplayBlockBits) % kReplayBlocks; }
  static uint64_t Bit(uint32_t seq) { return uint64_t{1} << (seq % kReplayBlockBits); }

  std::array<uint64_t, kReplayBlocks> blocks_{};
  uint32_t highest_ = 0;
  bool off_ = false;
};

}  // namespace brindleway
