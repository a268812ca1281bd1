// How far one outbound SA may go before its keys must change. Two things
// run out:
//  - the sequence number: 32 bits, and a number that wrapped to 0 would be
//    a replay to a gateway that keeps a window, and is forbidden to send;
//  - for a cipher with 64-bit blocks (DES, 3DES, also the fallback for an
//    unknown id), the volume: CBC leaks plaintext relations once a cipher
//    block repeats, which becomes likely towards 2^32 blocks under one
//    key.
// A new key is asked for well before either runs out (the usual rekey,
// only earlier), and once a limit is reached nothing more is sent on the
// SA: the datagram is refused until the new SA is in place.
//
// Checked under the SA lock for every datagram framed: a few compares.
#pragma once

#include <cstdint>

namespace brindleway {

// The rekey is asked for once the SA's sequence number reaches this: half
// the space is left for the rekey to complete.
inline constexpr uint32_t ESP_REKEY_SEQUENCE = 0x80000000u;
// The last sequence number an SA sends; the next would wrap to 0.
inline constexpr uint32_t ESP_LAST_SEQUENCE = 0xFFFFFFFFu;
// A 64-bit block cipher: the rekey after 2^27 blocks (1 GiB of
// ciphertext), nothing sent past 2^29 blocks (4 GiB), where a repeated
// block has a chance of about 2^-11 and 2^-7.
inline constexpr uint64_t ESP_SMALL_BLOCK_REKEY_BYTES = uint64_t{1} << 30;
inline constexpr uint64_t ESP_SMALL_BLOCK_MAX_BYTES = uint64_t{1} << 32;
// Block size of the ciphers the volume bound is for.
inline constexpr uint32_t ESP_SMALL_BLOCK_SIZE = 8;

class EspSendBudget {
 public:
  // For an SA whose cipher has blocks of blockSize bytes and an IV (a
  // cipher without an IV encrypts nothing: no volume bound).
  static EspSendBudget For(uint32_t blockSize, uint32_t ivLength);

  struct Verdict {
    // The datagram may go with sequence number lastSequence + 1.
    bool send = false;
    // Ask for the rekey now: true once in the SA's life.
    bool requestRekey = false;
  };
  // A datagram of bytes encrypted bytes after lastSequence (the number of
  // the datagram before it, 0 for none). Counted when it may go.
  Verdict Take(uint32_t lastSequence, uint64_t bytes);

  uint64_t Bytes() const { return bytes_; }

 private:
  uint64_t rekeyBytes_ = UINT64_MAX;
  uint64_t maxBytes_ = UINT64_MAX;
  uint64_t bytes_ = 0;
  bool rekeyRequested_ = false;
};

}  // namespace brindleway
