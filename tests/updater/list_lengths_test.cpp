// The Length of a list from the portal as the progress bars get it, through
// a whole "update" run up to the dialog: the list is the gateway's word, so
// a negative Length is no length known and a huge one the most it can say.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/temp_root.h"
#include "gateway/portal.h"
#include "gateway/tls_gateway.h"
#include "platform/http/cookie_store.h"
#include "support/url_credential.h"
#include "updater/thimbleset.h"

namespace thimbleset {
namespace {

using vqgw::PortalReply;
using vqgw::PortalRoute;

std::string List(const std::string& length) {
  const std::string entry = "<FileVersion>1.0.10.0000</FileVersion><Length>" + length + "</Length>";
  return "<UpdateList><File><FileName>qimbo.exe</FileName>" + entry +
         "<URL>files/qimbo.exe</URL></File><File><FileName>readme.txt</FileName>" + entry +
         "<URL>files/readme.txt</URL></File></UpdateList>";
}

TEST(ListLengthsTest, NegativeLengthsAreNoLengthAndHugeOnesTheMostAListCanSay) {
  vqtest::TempRoot root;
  platform::http::CookieStore::Process().Clear();
  auto portal = std::make_shared<vqgw::Portal>(vqgw::PortalOptions{.sessionUser = "alice", .sessionId = "S1"});
  vqgw::TlsGateway gateway(vqgw::GatewayOptions{.portal = portal});
  const std::string url = "https://" + EncodeUrlCredential("alice") + ":" + EncodeUrlCredential("S1") +
                          "@127.0.0.1:" + std::to_string(gateway.Port()) + "/qimbo.xml";
  const struct {
    const char* length;
    uint32_t expected;
  } cases[] = {
      {"4096", 4096},
      {"-1", 0},
      {"-2147483648", 0},
      {"-99999999999", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    portal->AddRoute("/qimbo.xml", PortalRoute::Fixed(PortalReply::Body(List(c.length))));
    uint32_t installer = 1;
    std::vector<uint32_t> items;
    ThimblesetApp app(nullptr, [&](DownloadQueue& queue, uint32_t installerLength, const platform::Event*) {
      installer = installerLength;
      while (DownloadItem* item = queue.First()) {
        items.push_back(item->expectedLength);
        queue.Remove(item);
      }
      return EXIT_FAILED;
    });
    EXPECT_EQ(app.Run({"update", url, "qimbo.exe", "1.0.1.0000", "cookie"}), EXIT_FAILED);
    EXPECT_EQ(installer, c.expected);
    EXPECT_EQ(items, (std::vector<uint32_t>{c.expected, c.expected}));
  }
}

}  // namespace
}  // namespace thimbleset
