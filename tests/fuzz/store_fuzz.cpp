// The saved-connection store: any file loads (a malformed one is set aside
// and the default written) or is refused, never a fault; what loads is
// saved and loaded again into the same connections, current connection and
// auto-login.
//
// Input: the file's bytes.
#include <unistd.h>

#include "client/store/xml_config.h"
#include "fuzz_common.h"

namespace {

std::vector<client::user_info> Users(const client::CXmlConfig& store) {
  std::vector<client::user_info> out;
  if (const auto list = store.GetUserList()) out.assign(list->begin(), list->end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vqfuzz::At(client::kXmlConfigFileName);
  static const std::string copy = vqfuzz::At("copy.xml");
  ::unlink((path + client::kXmlConfigBadSuffix).c_str());
  vqfuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  client::CXmlConfig store;
  if (!store.Load(path)) return 0;
  FUZZ_CHECK(store.IsLoaded());
  const std::vector<client::user_info> users = Users(store);
  const std::optional<client::user_info> current = store.GetCurrentUser();
  const std::optional<std::string> autoLogin = store.GetAutoLogin();

  FUZZ_CHECK(store.Save(copy));
  client::CXmlConfig again;
  FUZZ_CHECK(again.Load(copy));
  FUZZ_CHECK(Users(again) == users);
  FUZZ_CHECK(again.GetCurrentUser() == current);
  FUZZ_CHECK(again.GetAutoLogin() == autoLogin);
  return 0;
}
