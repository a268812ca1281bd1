#include "updater/list_url.h"

#include <gtest/gtest.h>

#include <string>

namespace thimbleset {
namespace {

TEST(ListUrlTest, SplitsSchemeCredentialHostPortAndPath) {
  const struct {
    const char* url;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"https://QUJD:REVG%3D@127.0.0.1:4433/qimbo.xml", "https", "QUJD", "REVG%3D", "127.0.0.1", 4433, "/qimbo.xml"},
      {"HTTPS://gw.example/a/b.xml?x=1", "https", "", "", "gw.example", 443, "/a/b.xml?x=1"},
      {"http://gw.example", "http", "", "", "gw.example", 80, "/"},
      {"http://u@gw.example:8080/l", "http", "u", "", "gw.example", 8080, "/l"},
      {"https://u:p@[::1]:4433/l", "https", "u", "p", "[::1]", 4433, "/l"},
      {"https://gw.example/x@y", "https", "", "", "gw.example", 443, "/x@y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<ListUrl> url = SplitListUrl(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
  EXPECT_EQ(UrlWithoutUserInfo(*SplitListUrl("https://QUJD:REVG@gw:1/l.xml")), "https://gw:1/l.xml");
}

TEST(ListUrlTest, WhatDoesNotSplit) {
  for (const char* url : {"", "qimbo.xml", "ftp://gw/l", "file:///etc/passwd", "https://", "https://:443/l",
                          "https://u:p@/l", "https://gw:/l", "https://gw:0/l", "https://gw:65536/l",
                          "https://gw:44x/l", "https://[::1/l", "https://[::1]x/l"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(SplitListUrl(url));
  }
}

}  // namespace
}  // namespace thimbleset
