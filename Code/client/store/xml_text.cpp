#include "client/store/xml_text.h"

#include "platform/text/utf16.h"

namespace client {

namespace {

bool IsXmlUnit(char16_t u) {
  if (u < 0x20 && u != '\t' && u != '\n') return false;
  return u != 0xFFFE && u != 0xFFFF;
}

}  // namespace

bool IsXmlText(std::string_view text) {
  bool invalid = false;
  const std::u16string units = Utf8ToUtf16(text, &invalid);
  if (invalid) return false;
  // Well-formed UTF-8 gives surrogates only in pairs (characters above
  // U+FFFF, all of them XML characters).
  for (char16_t u : units) {
    if (!IsXmlUnit(u)) return false;
  }
  return true;
}

std::string StorableText(std::string_view text) {
  if (IsXmlText(text)) return std::string(text);
  // Malformed sequences come out of the decoder as U+FFFD already.
  std::u16string units = Utf8ToUtf16(text);
  for (char16_t& u : units) {
    if (!IsXmlUnit(u)) u = 0xFFFD;
  }
  return Utf16ToUtf8(units);
}

}  // namespace client
