// The INI profile reader: every answer fits the caller's buffer, counted
// in UTF-16 units with its terminators, and a value found at one size is
// the same text, cut, at a smaller one.
//
// Input: byte 0 the buffer size in units, then the section and key asked
// for (each up to a zero byte), then the file.
#include "fuzz_common.h"
#include "support/profile_ini.h"
#include "platform/text/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const size_t units = in.U8();
  const std::string section = in.Text();
  const std::string key = in.Text();
  const std::string path = vqfuzz::At("profile.ini");
  vqfuzz::WriteFile(path, in.Rest());
  const support::ProfileFile file = support::ProfileFile::Load(path);

  size_t used = 1;  // the list's own terminator
  const std::vector<std::string> names = file.SectionNames(units);
  for (const std::string& name : names) {
    FUZZ_CHECK(!name.empty());
    used += Utf16Length(name) + 1;
  }
  if (!names.empty()) FUZZ_CHECK(used <= units);

  const std::string whole = file.GetString(section, key, "default", 0x10000);
  const std::string value = file.GetString(section, key, "default", units);
  if (units == 0) {
    FUZZ_CHECK(value.empty());
  } else {
    FUZZ_CHECK(Utf16Length(value) <= units - 1);
    FUZZ_CHECK(whole.compare(0, value.size(), value) == 0);
  }
  for (const std::string& name : names) (void)file.GetString(name, key, "", units);
  return 0;
}
