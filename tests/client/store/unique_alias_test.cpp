// Which aliases name a login (and so a server): the form the login dialog
// makes, with the "_" n that keeps it unique, against names people give.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/store/unique_alias.h"

namespace {

TEST(LoginTextOfAlias, TheDialogsFormNamesItsLoginAnyOtherNameNone) {
  const struct {
    const char* alias;
    std::optional<std::string> login;
  } rows[] = {
      {"alice@10.123.0.9:443", "alice@10.123.0.9:443"},
      {"alice@10.123.0.9:443_1", "alice@10.123.0.9:443"},
      {"alice@10.123.0.9:443_512", "alice@10.123.0.9:443"},
      {"alice@gw.example.com:8443", "alice@gw.example.com:8443"},
      // A user name may hold "@" and "_"; the host is after the last "@".
      {"alice@corp.example@10.0.0.1:443", "alice@corp.example@10.0.0.1:443"},
      {"a_b@10.0.0.1:443", "a_b@10.0.0.1:443"},
      {"a_b@10.0.0.1:443_2", "a_b@10.0.0.1:443"},
      // Names people give.
      {"Head office", std::nullopt},
      {"", std::nullopt},
      {"office_2", std::nullopt},
      {"@10.0.0.1:443", std::nullopt},    // no name
      {"alice@:443", std::nullopt},        // no host
      {"alice@10.0.0.1", std::nullopt},    // no port
      {"alice@10.0.0.1:", std::nullopt},   // an empty port
      {"alice@10.0.0.1:44x", std::nullopt},
      {"alice@10.0.0.1:443443", std::nullopt},  // no port has six digits
      {"alice@10.0.0.1:443_", std::nullopt},
      {"alice@10.0.0.1:443_x", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.alias);
    const std::optional<std::string_view> login = client::LoginTextOfAlias(row.alias);
    EXPECT_EQ(login ? std::optional<std::string>(std::string(*login)) : std::nullopt, row.login);
  }
}

}  // namespace
