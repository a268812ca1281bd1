// The client's web control pipe: every request gets the reply of its
// command's form; a web login taken only from a whole, terminated record,
// a refused one changing nothing.
//
// Input: byte 0 picks the command (or is one itself), the rest the body.
#include <cstring>

#include "client/app/activex_command.h"
#include "client_harness.h"
#include "support/conn_info_codec.h"
#include "support/wire.h"

namespace {

const uint8_t kCommands[] = {1, 2, 3, 6, 14};

bool SameConn(const conn_info& a, const conn_info& b) {
  return a.host == b.host && a.port == b.port && a.auth_type == b.auth_type && a.init == b.init &&
         a.user == b.user && a.secret1 == b.secret1 && a.secret2 == b.secret2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vqfuzz::ClientHarness* harness = new vqfuzz::ClientHarness();
  client::ClientApp& app = harness->App();
  vqfuzz::Input in(data, size);
  const uint8_t pick = in.U8();
  const uint8_t status = in.U8();
  std::vector<uint8_t> request{pick < 0xC0 ? kCommands[pick % std::size(kCommands)] : pick};
  const std::string body = in.Rest();
  request.insert(request.end(), body.begin(), body.end());
  if (request.size() > 4096) request.resize(4096);

  conn_info before;
  before.host = "before.example";
  before.user = "before";
  app.SetConn(before);
  app.SetChannelStatus(1 + status % 3);
  const std::vector<uint8_t> reply = harness->Handle([&] { return client::ProcessActiveXCommand(app, request); });

  FUZZ_CHECK(!reply.empty() && reply[0] == request[0]);
  const uint8_t command = request[0];
  if (command == 1) {
    conn_info decoded;
    const bool whole = DecodeConnInfo(request.data() + 1, request.size() - 1, decoded);
    FUZZ_CHECK(reply.size() == 1 || reply.size() == 5);
    if (!whole) {
      FUZZ_CHECK(reply.size() == 1 || static_cast<int32_t>(wire::GetU32(&reply[1])) == -1);
      FUZZ_CHECK(SameConn(app.Conn(), before));
    }
  } else if (command == 2) {
    FUZZ_CHECK(reply.size() == 5);
  } else if (command == 3) {
    FUZZ_CHECK(reply.size() == 9);
  } else if (command == 6) {
    FUZZ_CHECK(reply.size() <= 2 + 4 + conn_info::kUserSize);
  } else if (command != 14) {
    FUZZ_CHECK(reply.size() == 1);
  }
  return 0;
}
