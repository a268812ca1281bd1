#include "updater/list_url.h"

#include <gtest/gtest.h>

#include <string>

namespace thimbleset {
namespace {

TEST(ListUrlTest, KeepsTheUserInformationTheHttpSplitDrops) {
  const struct {
    const char* text;
    const char* user;
    const char* password;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"https://QUJD:REVG%3D@127.0.0.1:4433/qimbo.xml", "QUJD", "REVG%3D", "127.0.0.1", 4433, "/qimbo.xml"},
      {"HTTPS://gw.example/a/b.xml?x=1", "", "", "gw.example", 443, "/a/b.xml?x=1"},
      {"http://u@gw.example:8080/l", "u", "", "gw.example", 8080, "/l"},
      {"https://u:p@[::1]:4433/l", "u", "p", "::1", 4433, "/l"},
      {"https://gw.example/x@y", "", "", "gw.example", 443, "/x@y"},
      {"https://a@b:c@gw.example/l", "a@b", "c", "gw.example", 443, "/l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ListUrl> url = SplitListUrl(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->url.host, c.host);
    EXPECT_EQ(url->url.port, c.port);
    EXPECT_EQ(url->url.path, c.path);
  }
  for (const char* text : {"", "qimbo.xml", "ftp://gw/l", "https://u:p@/l", "https://gw:0/l"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SplitListUrl(text));
  }
}

TEST(ListUrlTest, ServerUrlAlwaysNamesThePort) {
  EXPECT_EQ(ServerUrl(SplitListUrl("https://U:P@gw.example/l.xml")->url, "files/a"), "https://gw.example:443/files/a");
  EXPECT_EQ(ServerUrl(SplitListUrl("http://[fe80::1]:81/l.xml")->url, "a"), "http://[fe80::1]:81/a");
}

}  // namespace
}  // namespace thimbleset
