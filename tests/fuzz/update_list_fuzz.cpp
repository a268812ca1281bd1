// The gateway's update list: any document loads or is refused whole; every
// entry taken stays below its base folder, with no ".." step, and the
// version test and installer length answer for any name.
//
// Input: the file name asked about, a zero byte, the list's bytes.
#include "fuzz_common.h"
#include "updater/update_list.h"

namespace {

bool Below(const std::string& path, const std::string& base) {
  return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const std::string name = in.Text();
  const std::string path = vqfuzz::At("list.xml");
  vqfuzz::WriteFile(path, in.Rest());
  const thimbleset::BaseFolders folders{"/base/cur", "/base/win", "/base/sys"};
  thimbleset::UpdateList list(folders);
  if (!list.Load(path)) {
    FUZZ_CHECK(list.Count() == 0);
    return 0;
  }
  (void)list.TestVersion(name, "1.2.3.4");
  (void)list.InstallerLength(name);
  const size_t count = list.Count();
  size_t taken = 0;
  while (std::optional<thimbleset::UpdateEntry> entry = list.TakeFirst()) {
    ++taken;
    const std::string& target = entry->targetPath;
    FUZZ_CHECK(Below(target, folders.current) || Below(target, folders.windows) || Below(target, folders.system));
    FUZZ_CHECK(target.find("/../") == std::string::npos && target.find("/./") == std::string::npos);
    FUZZ_CHECK(target.size() < 3 || target.compare(target.size() - 3, 3, "/..") != 0);
  }
  FUZZ_CHECK(taken == count);
  return 0;
}
