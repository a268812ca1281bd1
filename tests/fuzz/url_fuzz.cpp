// URL splitting and redirect resolution: a URL that splits is put back
// together as text that splits to the same parts; a Location resolved
// against it gives such a URL too, on an http or https server.
//
// Input: the base URL, a zero byte, the Location value.
#include "fuzz_common.h"
#include "platform/http/url.h"

namespace {

using platform::http::Url;

bool Same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path;
}

void CheckWhole(const Url& url) {
  FUZZ_CHECK(url.scheme == "http" || url.scheme == "https");
  FUZZ_CHECK(!url.host.empty() && url.port != 0 && !url.path.empty() && url.path[0] == '/');
  for (char c : url.host + url.path) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20);
  const std::optional<Url> again = platform::http::SplitUrl(url.Text());
  FUZZ_CHECK(again && Same(*again, url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const std::string baseText = in.Text();
  const std::string location = in.Rest();
  const std::optional<Url> base = platform::http::SplitUrl(baseText);
  if (base) CheckWhole(*base);
  if (const std::optional<Url> direct = platform::http::SplitUrl(location)) CheckWhole(*direct);
  // Redirects from a fixed server too, so that every Location is tried.
  const Url fixed = *platform::http::SplitUrl("https://gw.example:8443/dir/page?x=1");
  for (const Url& from : {base.value_or(fixed), fixed}) {
    if (const std::optional<Url> next = platform::http::ResolveLocation(from, location)) CheckWhole(*next);
  }
  return 0;
}
