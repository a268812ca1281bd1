#include "client/store/unique_alias.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace client {

std::string MakeUniqueAlias(const CXmlConfig& store, std::string_view base) {
  // One copy of the list, so that no other thread's change is seen half-way.
  std::set<std::string, std::less<>> taken;
  if (const std::optional<user_info_list> list = store.GetUserList()) {
    for (const user_info& entry : *list) taken.insert(entry.ALIASID);
  }
  std::string candidate(base);
  for (unsigned n = 1; taken.count(candidate) != 0; ++n) candidate = std::string(base) + "_" + std::to_string(n);
  return candidate;
}

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A name, "@", a host without "@", ":", a port of at most five digits.
bool IsLoginText(std::string_view text) {
  const size_t at = text.rfind('@');
  const size_t colon = text.rfind(':');
  if (at == std::string_view::npos || at == 0 || colon == std::string_view::npos || colon <= at + 1) return false;
  const std::string_view port = text.substr(colon + 1);
  return AllDigits(port) && port.size() <= 5;
}

}  // namespace

std::optional<std::string_view> LoginTextOfAlias(std::string_view alias) {
  const size_t underscore = alias.rfind('_');
  if (underscore != std::string_view::npos && AllDigits(alias.substr(underscore + 1)) &&
      IsLoginText(alias.substr(0, underscore))) {
    return alias.substr(0, underscore);
  }
  if (IsLoginText(alias)) return alias;
  return std::nullopt;
}

}  // namespace client
