/*
 * Writes a DER certificate to the file the tunnel service keeps for a gateway address. When the
 * install folder cannot be found yet, it first sets QIMBO_HOME in the product's registry key.
 */
#include "common/stored_gateway_cert.h"

#include <arpa/inet.h>

#include <filesystem>

#include "platform/registry/registry.h"
#include "support/registry_helpers.h"
#include "support/registry_value.h"
#include "support/server_cert_file.h"

namespace vqtest {

bool StoreGatewayCert(const std::vector<uint8_t>& der, const std::string& address) {
  namespace reg = platform::registry;
  // The folder is looked up again after the registry write, so the path below comes from the value
  // just set.
  if (InstalledServerCertFolder().empty()) {
    reg::Key key;
    if (reg::Key::Create(reg::HKEY_LOCAL_MACHINE, PRODUCT_SETTINGS_KEY, reg::Access::Write, key) != 0) return false;
    if (key.SetValue("QIMBO_HOME", reg::REG_SZ, RegSzBytes("/opt/tarnwickgate")) != 0) return false;
  }
  const std::string folder = InstalledServerCertFolder();
  std::error_code ignored;
  // Errors are ignored here; a folder that cannot be made shows up as StoreServerCert failing.
  std::filesystem::create_directories(folder, ignored);
  // inet_addr turns the dotted address into the number the file name is derived from. Only a
  // return of 1 counts as written.
  return StoreServerCert(der.data(), der.size(), ServerCertPath(folder, inet_addr(address.c_str()))) == 1;
}

}  // namespace vqtest
