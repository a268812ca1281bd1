// The client's texts as a person reads them, from the string tables in the
// source tree (Code/client/lang/<language>/strings.txt). A test of a box or
// a label whose text is the behaviour compares what is shown with
// ClientText(language, "<the English message>"): a box that shows another
// entry than the one meant, or an entry lost from a table, then fails in
// English and in Chinese alike, where comparing the string id the code used
// with the same constant sees neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/ui_host.h"

namespace vqtest {

inline constexpr uint16_t kEnglish = 1033;
inline constexpr uint16_t kChinese = 2052;
// The languages the client ships, for a table of (language, text) cases.
inline constexpr uint16_t kClientLanguages[] = {kEnglish, kChinese};

// "English" or "Chinese", for a parameterized test's name.
const char* LanguageName(uint16_t language);

// The client's string table of a language as a host's string source.
// Throws when the table does not load.
platform::ui::StringSource ClientStrings(uint16_t language);

// What the client shows in language for the entry whose English text is
// english. On no such entry, an entry empty in that language, or one left
// in English in another language, the test fails here and the result is a
// text no box shows.
std::string ClientText(uint16_t language, std::string_view english);

}  // namespace vqtest
