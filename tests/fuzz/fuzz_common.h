// What every libFuzzer target shares: a check that stops the run, a reader
// that takes typed values off the front of the input, and a scratch root
// (VQ_ROOT, HOME, TMPDIR) made once per process with the log kept quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqfuzz {

// Prints what failed and aborts, which libFuzzer reports as a crash with
// the input saved.
[[noreturn]] void Fail(const char* what, const char* file, int line);

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::vqfuzz::Fail(#condition, __FILE__, __LINE__))

// The input, read from the front; past its end every read gives zeros and
// empty text.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  bool Bool() { return (U8() & 1) != 0; }
  // Up to n bytes.
  std::string Bytes(size_t n);
  // Bytes up to the next zero byte (taken, not returned), or all the rest.
  std::string Text();
  std::string Rest() { return Bytes(left_); }
  std::vector<uint8_t> RestBytes();
  size_t Left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
};

// The scratch root of this process, made by LLVMFuzzerInitialize (in the
// common part) and removed at exit; paths below it.
const std::string& Root();
std::string At(std::string_view rel);

void WriteFile(const std::string& path, std::string_view bytes);
// Whole file; "" when missing.
std::string ReadFile(const std::string& path);

}  // namespace vqfuzz
