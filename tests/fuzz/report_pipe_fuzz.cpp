// The client's report pipe: every report of the tunnel service, of any
// type and sub-code, gets a reply that starts with its type and stays
// small; a portal URL opened is the one a report stored, within its limit.
//
// Input: the report.
#include "client/app/report_dispatcher.h"
#include "client_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vqfuzz::ClientHarness* harness = new vqfuzz::ClientHarness();
  const std::vector<uint8_t> report(data, data + std::min<size_t>(size, 4096));
  harness->urls.clear();
  const std::vector<uint8_t> reply =
      harness->Handle([&] { return client::ProcessBrindlewayCommand(harness->App(), report); });
  if (report.empty()) return 0;
  FUZZ_CHECK(!reply.empty() && reply[0] == report[0]);
  FUZZ_CHECK(reply.size() <= 16);
  for (const std::string& url : harness->urls) {
    FUZZ_CHECK(url.size() < client::kMaxUrlReport);
    FUZZ_CHECK(url == harness->App().Reports().PortalUrl());
  }
  return 0;
}
