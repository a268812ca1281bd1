// The text conversions: every direction on any bytes, in three code pages.
// A conversion that reports nothing wrong comes back to its input; the two
// fixed-size ones stay within their buffers and, when not cut, say the
// same as the unlimited ones.
//
// Input: byte 0 picks the ANSI and OEM code pages, the rest is the text
// (as UTF-16LE units where a wide text is wanted).
#include <string>

#include "fuzz_common.h"
#include "support/text_convert.h"

namespace {

const char* const kPages[] = {"UTF-8", "CP1252", "CP936"};

std::u16string AsWide(const std::string& bytes) {
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const uint8_t pages = in.U8();
  const char* ansi = kPages[(pages & 0x0F) % 3];
  const char* oem = kPages[(pages >> 4) % 3];
  FUZZ_CHECK(SetCodePage(CodePage::Ansi, ansi) && SetCodePage(CodePage::Oem, oem));
  const std::string text = in.Rest();
  const std::u16string wide = AsWide(text);

  ConvertReport r1;
  const std::u16string fromUtf8 = Utf8ToWide(text, &r1);
  if (r1.ok()) FUZZ_CHECK(WideToUtf8(fromUtf8) == text);
  ConvertReport r2;
  const std::string toUtf8 = WideToUtf8(wide, &r2);
  if (r2.ok()) FUZZ_CHECK(Utf8ToWide(toUtf8) == wide);

  ConvertReport r3;
  const std::u16string fromAnsi = AnsiToWide(text, &r3);
  if (r3.ok()) {
    ConvertReport back;
    FUZZ_CHECK(WideToAnsi(fromAnsi, &back) == text);
    FUZZ_CHECK(back.ok());
  }
  ConvertReport r4;
  const std::string ansiText = WideToAnsi(wide, &r4);
  if (r4.ok()) FUZZ_CHECK(AnsiToWide(ansiText) == wide);
  (void)AnsiToUtf8(text);
  (void)Utf8ToAnsi(text);
  (void)OemToWide(text);
  (void)OemToUtf8(text);
  (void)Utf8ToOem(text);

  ConvertReport r5;
  const std::string oemText = WideToOem(wide, &r5);
  FUZZ_CHECK(oemText.size() <= FIXED_CONVERT_SIZE - 1);
  if (!r5.truncated) FUZZ_CHECK(oemText == Utf8ToOem(WideToUtf8(wide)) || !r5.ok());
  ConvertReport r6;
  const std::u16string buffered = AnsiToWideBuffered(text, &r6);
  FUZZ_CHECK(buffered.size() <= FIXED_CONVERT_SIZE - 1);
  if (!r6.truncated) FUZZ_CHECK(buffered == fromAnsi);
  else FUZZ_CHECK(fromAnsi.compare(0, buffered.size(), buffered) == 0);
  return 0;
}
