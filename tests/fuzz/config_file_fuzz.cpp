// The key=value settings file: whatever the file holds, every entry read
// fits the list's limits and lies on one line; saved and read again the
// list is the same, entry for entry.
//
// Input: the file's bytes.
#include "fuzz_common.h"
#include "platform/text/utf16.h"
#include "support/config_file.h"
#include "support/config_list.h"

namespace {

constexpr char kName[] = "fuzz.cfg";

bool SameList(const ConfigList& a, const ConfigList& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].key != b.entries[i].key || a.entries[i].value != b.entries[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ConfigFilePath(kName);
  FUZZ_CHECK(!path.empty());
  vqfuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  ConfigList list;
  FUZZ_CHECK(LoadConfigFile(kName, list) == 0);
  for (const ConfigEntry& e : list.entries) {
    FUZZ_CHECK(Utf16Length(e.key) <= CONFIG_TEXT_UNITS && Utf16Length(e.value) <= CONFIG_TEXT_UNITS);
    // A lone CR inside a line is kept, as the line reader keeps it; it
    // comes back the same, and no entry spans two lines.
    FUZZ_CHECK(e.key.find_first_of("=\n") == std::string::npos && e.value.find('\n') == std::string::npos);
  }
  FUZZ_CHECK(SaveConfigFile(kName, list) == 0);
  ConfigList again;
  FUZZ_CHECK(LoadConfigFile(kName, again) == 0);
  FUZZ_CHECK(SameList(list, again));
  return 0;
}
