// .reg files as the registry tool imports them: malformed text changes
// nothing; text that imports is exported, and that export imports into an
// empty registry and exports again to the same bytes.
//
// Input: byte 0 picks the export format, the rest is the file.
#include "fuzz_common.h"
#include "platform/registry/registry.h"
#include "tools/vqregedit/reg_file.h"

namespace {

namespace reg = platform::registry;

// Both hives emptied.
void Wipe() {
  for (reg::RootKey root : {reg::HKEY_LOCAL_MACHINE, reg::HKEY_CURRENT_USER}) {
    reg::Key key;
    if (reg::Key::Open(root, "", reg::Access::Write, key) != 0) continue;
    std::string name;
    while (key.EnumKey(0, name) == 0) FUZZ_CHECK(key.DeleteTree(name) == 0);
    for (reg::Value value; key.EnumValue(0, value) == 0;) FUZZ_CHECK(key.DeleteValue(value.name) == 0);
  }
}

std::string ExportAll(regfile::Format format) {
  const std::string path = vqfuzz::At("export.reg");
  FUZZ_CHECK(regfile::ExportFile(path, "", format, nullptr) == 0);
  return vqfuzz::ReadFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const regfile::Format format = in.Bool() ? regfile::Format::Regedit5 : regfile::Format::Regedit4;
  const std::string text = in.Rest();
  Wipe();
  const std::string empty = ExportAll(format);
  std::string message;
  if (regfile::ImportText(text, &message) != 0) {
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(ExportAll(format) == empty);
    return 0;
  }
  const std::string first = ExportAll(format);
  Wipe();
  message.clear();
  if (regfile::ImportText(first, &message) != 0) vqfuzz::Fail(("own export refused: " + message).c_str(), __FILE__, __LINE__);
  FUZZ_CHECK(ExportAll(format) == first);
  return 0;
}
