// The certificate the tunnel service stores for a gateway on its first
// connection, put in place for the tests of the fetches held to it: the
// install folder set in the registry (when it is not yet) and the file of
// that gateway's address in "<install folder>/cert".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqtest {

// True when the file was written.
bool StoreGatewayCert(const std::vector<uint8_t>& der, const std::string& address = "127.0.0.1");

}  // namespace vqtest
