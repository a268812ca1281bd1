/*
 * Tests text conversion between UTF-8, UTF-16 and the process's Ansi and OEM code pages, and from
 * a code page named by text. Conversions can fill a ConvertReport whose flags mark invalid input,
 * characters the target lacks and truncation; ok() is true when none is set. Code pages are
 * process-wide, so CodePageScope sets them for one test and restores the previous names on leaving
 * scope. DefaultCodePagesAreUtf8 relies on every test doing so.
 */
#include "support/text_convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Sets the code pages for one test and puts the previous ones back.
class CodePageScope {
 public:
  // The current names are read before the new pages are set; a refused name fails the test through
  // EXPECT_TRUE, and the destructor still restores both.
  CodePageScope(const char* ansi, const char* oem)
      : ansi_(CodePageName(CodePage::Ansi)), oem_(CodePageName(CodePage::Oem)) {
    EXPECT_TRUE(SetCodePage(CodePage::Ansi, ansi));
    EXPECT_TRUE(SetCodePage(CodePage::Oem, oem));
  }
  ~CodePageScope() {
    SetCodePage(CodePage::Ansi, ansi_);
    SetCodePage(CodePage::Oem, oem_);
  }

 private:
  std::string ansi_, oem_;
};

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
const std::string kZhong = "\xE4\xB8\xAD";     // U+4E2D
const std::string kWen = "\xE6\x96\x87";       // U+6587

TEST(TextConvertTest, Utf8AndUtf16KeepSurrogatePairs) {
  ConvertReport report;
  // The 4-byte UTF-8 sequence becomes two UTF-16 units and converts back unchanged.
  const std::u16string wide = Utf8ToWide("a" + kGrin + "b", &report);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xD83D, 0xDE00, u'b'}));
  EXPECT_EQ(WideToUtf8(wide, &report), "a" + kGrin + "b");
  EXPECT_TRUE(report.ok());
}

TEST(TextConvertTest, InvalidInputIsReplacedAndReported) {
  ConvertReport report;
  // \xC3 opens a two-byte sequence but '(' is no continuation byte, so only \xC3 becomes U+FFFD
  // and '(' is kept.
  EXPECT_EQ(Utf8ToWide("a\xC3(b", &report), (std::u16string{u'a', 0xFFFD, u'(', u'b'}));
  EXPECT_TRUE(report.invalidInput);

  ConvertReport lone;
  // A high surrogate with nothing after it becomes U+FFFD, which UTF-8 writes as EF BF BD.
  EXPECT_EQ(WideToUtf8(std::u16string{u'x', 0xD800}, &lone), "x\xEF\xBF\xBD");
  EXPECT_TRUE(lone.invalidInput);
}

TEST(TextConvertTest, EmptyInputGivesAnEmptyResult) {
  // Non-UTF-8 pages make the empty inputs go through the real code page conversions.
  CodePageScope pages("CP936", "CP1252");
  ConvertReport report;
  EXPECT_EQ(Utf8ToWide("", &report), u"");
  EXPECT_EQ(WideToUtf8(u"", &report), "");
  EXPECT_EQ(AnsiToWide("", &report), u"");
  EXPECT_EQ(Utf8ToAnsi("", &report), "");
  EXPECT_EQ(WideToOem(u"", &report), "");
  EXPECT_EQ(AnsiToWideBuffered("", &report), u"");
  EXPECT_TRUE(report.ok());
}

TEST(TextConvertTest, DefaultCodePagesAreUtf8) {
  // No test leaves other code pages behind, and the environment sets none.
  EXPECT_EQ(CodePageName(CodePage::Ansi), "UTF-8");
  EXPECT_EQ(CodePageName(CodePage::Oem), "UTF-8");
  EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(TextConvertTest, CodePagesAreNamedByIconvNameOrWindowsNumber) {
  CodePageScope pages("UTF-8", "UTF-8");
  // "936" is stored as "CP936" and "65001" as "UTF-8". A refused name leaves the previous page, so
  // the last check still reads UTF-8.
  EXPECT_TRUE(SetCodePage(CodePage::Ansi, "936"));
  EXPECT_EQ(CodePageName(CodePage::Ansi), "CP936");
  EXPECT_TRUE(SetCodePage(CodePage::Ansi, "65001"));
  EXPECT_EQ(CodePageName(CodePage::Ansi), "UTF-8");
  EXPECT_FALSE(SetCodePage(CodePage::Ansi, "no-such-page"));
  EXPECT_FALSE(SetCodePage(CodePage::Ansi, ""));
  EXPECT_EQ(CodePageName(CodePage::Ansi), "UTF-8");
}

TEST(TextConvertTest, Cp1252IsLossyForCharactersItLacks) {
  CodePageScope pages("CP1252", "CP1252");
  ConvertReport exact;
  EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC", &exact), "caf\xE9 \x80");
  EXPECT_TRUE(exact.ok());
  EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80", &exact), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_TRUE(exact.ok());

  ConvertReport lossy;
  EXPECT_EQ(Utf8ToAnsi("a" + kZhong + kGrin + "b", &lossy), "a??b");
  EXPECT_TRUE(lossy.lossy);
  EXPECT_FALSE(lossy.invalidInput);

  ConvertReport undefined;  // 0x81 has no character in CP1252
  EXPECT_EQ(AnsiToWide("a\x81" "b", &undefined), (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_TRUE(undefined.invalidInput);

  ConvertReport lone;
  // A lone low surrogate is flagged as invalid input, yet it still becomes '?'.
  EXPECT_EQ(WideToAnsi(std::u16string{u'a', 0xDC00, u'b'}, &lone), "a?b");
  EXPECT_TRUE(lone.invalidInput);
}

TEST(TextConvertTest, Cp936RoundTrips) {
  CodePageScope pages("CP936", "CP936");
  const std::string utf8 = kZhong + kWen + " abc";
  const std::string gbk = "\xD6\xD0\xCE\xC4 abc";
  ConvertReport report;
  EXPECT_EQ(Utf8ToAnsi(utf8, &report), gbk);
  EXPECT_EQ(AnsiToUtf8(gbk, &report), utf8);
  EXPECT_EQ(Utf8ToOem(utf8, &report), gbk);
  EXPECT_EQ(OemToUtf8(gbk, &report), utf8);
  EXPECT_EQ(WideToUtf8(OemToWide(gbk, &report)), utf8);
  EXPECT_TRUE(report.ok());

  ConvertReport cut;  // a lead byte without its trail byte
  // \xD6 leads a two-byte character, so when it is cut off at the end it yields a single U+FFFD.
  EXPECT_EQ(AnsiToWide("a\xD6", &cut), (std::u16string{u'a', 0xFFFD}));
  EXPECT_TRUE(cut.invalidInput);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The fixed-size conversions stop at their limit between characters.
// A code page named by a file (an XML declaration), not the process's:
// decoded with what does not decode as U+FFFD, nothing for a name iconv
// does not know.
TEST(TextConvertTest, NamedCodePagesDecodeToUtf8) {
  // A known name whose bytes all decode returns UTF-8 with ok(). Bytes not valid in that page
  // become U+FFFD and clear ok(). A name iconv lacks gives nullopt and leaves the report ok.
  const struct {
    const char* codePage;
    std::string text;
    std::optional<std::string> utf8;
    bool ok;
  } cases[] = {
      {"GBK", "\xd5\xc5\xc8\xfd", "\xe5\xbc\xa0\xe4\xb8\x89", true},  // 张三
      {"936", "\xd5\xc5", "\xe5\xbc\xa0", true},
      {"windows-1252", "J\xfcrgen \x80", "J\xc3\xbcrgen \xe2\x82\xac", true},
      {"utf-8", "a\xfc" "b", "a\xef\xbf\xbd" "b", false},
      {"US-ASCII", "a\xfc" "b", "a\xef\xbf\xbd" "b", false},
      {"no-such-code-page", "abc", std::nullopt, true},
  };
  for (const auto& c : cases) {
    ConvertReport report;
    EXPECT_EQ(CodePageToUtf8(c.codePage, c.text, &report), c.utf8) << c.codePage;
    EXPECT_EQ(report.ok(), c.ok) << c.codePage;
  }
}

TEST(TextConvertTest, FixedSizeConversionsCutOnlyBetweenCharacters) {
  {
    CodePageScope pages("CP936", "CP936");
    ConvertReport report;
    // 2-byte characters: 1023 bytes hold 511 of them (1022 bytes), not half of the 512th.
    EXPECT_EQ(WideToOem(Utf8ToWide(Repeat(kZhong, 600)), &report), Repeat("\xD6\xD0", 511));
    EXPECT_TRUE(report.truncated);
    ConvertReport exact;
    // "a" plus 511 two-byte characters is exactly 1023 bytes, so it fits without truncation.
    EXPECT_EQ(WideToOem(Utf8ToWide("a" + Repeat(kZhong, 511)), &exact).size(), 1023u);
    EXPECT_FALSE(exact.truncated);
  }
  {
    CodePageScope pages("UTF-8", "UTF-8");
    ConvertReport report;
    // In UTF-8, U+4E2D takes 3 bytes: 1 + 340×3 = 1021, and a 341st would need 1024 > 1023, so the
    // result stops at 340.
    EXPECT_EQ(WideToOem(Utf8ToWide("a" + Repeat(kZhong, 400)), &report), "a" + Repeat(kZhong, 340));
    EXPECT_TRUE(report.truncated);

    ConvertReport pairs;  // 1023 units hold 511 pairs, not the first half of the 512th
    EXPECT_EQ(AnsiToWideBuffered(Repeat(kGrin, 600), &pairs), Utf8ToWide(Repeat(kGrin, 511)));
    EXPECT_TRUE(pairs.truncated);
  }
  {
    CodePageScope pages("CP936", "CP936");
    ConvertReport report;
    // Each two-byte GBK character becomes one UTF-16 unit, so 1100 of them overrun the 1023-unit
    // limit and are cut to exactly 1023.
    const std::u16string wide = AnsiToWideBuffered(Repeat("\xD6\xD0", 1100), &report);
    EXPECT_EQ(wide.size(), 1023u);
    EXPECT_TRUE(report.truncated);
  }
}

}  // namespace
