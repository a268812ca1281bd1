// Base64: any text decodes within the count the decoder announced and into
// exactly the room it asked for; any bytes encode within the announced
// bound, each of the four flag sets, and decode back to themselves.
//
// Input: byte 0 the flags, the rest both the text to decode and the bytes
// to encode.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const uint32_t flags = in.U8() & (BASE64_FLAG_NOPAD | BASE64_FLAG_NOCRLF);
  const std::string rest = in.Rest();
  const int length = static_cast<int>(rest.size());

  // Decoding: the count first, then into exactly that much room, with a
  // guard byte behind it that must stay.
  int count = 0;
  FUZZ_CHECK(!Base64Decode(rest.data(), length, nullptr, &count));
  FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= rest.size() * 3 / 4 + 1);
  std::vector<uint8_t> decoded(static_cast<size_t>(count) + 1, 0xA5);
  int capacity = count;
  FUZZ_CHECK(Base64Decode(rest.data(), length, decoded.data(), &capacity) && capacity == count);
  FUZZ_CHECK(decoded[count] == 0xA5);
  decoded.resize(count);
  FUZZ_CHECK(Base64DecodeToBytes(rest) == decoded);
  if (count > 0) {
    int small = count - 1;
    FUZZ_CHECK(!Base64Decode(rest.data(), length, decoded.data(), &small) && small == count);
  }

  // Encoding and back.
  const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
  const int bound = Base64EncodeGetRequiredLength(length, flags);
  FUZZ_CHECK(bound >= 0);
  std::vector<char> text(static_cast<size_t>(bound) + 1, '#');
  int written = bound;
  FUZZ_CHECK(Base64Encode(bytes, length, text.data(), &written, flags));
  FUZZ_CHECK(written >= 0 && written <= bound && text[bound] == '#');
  const std::string encoded(text.data(), written);
  FUZZ_CHECK(Base64EncodeToString({bytes, rest.size()}, flags) == encoded);
  const std::vector<uint8_t> back = Base64DecodeToBytes(encoded);
  FUZZ_CHECK(std::string(back.begin(), back.end()) == rest);
  if (bound > 0) {
    int tooSmall = bound - 1;
    // Only the exact requirement may be below the bound; whichever way,
    // nothing is written past the room given.
    std::vector<char> room(static_cast<size_t>(tooSmall) + 1, '#');
    if (!Base64Encode(bytes, length, room.data(), &tooSmall, flags)) FUZZ_CHECK(tooSmall > bound - 1);
    FUZZ_CHECK(room[bound - 1] == '#');
  }
  return 0;
}
