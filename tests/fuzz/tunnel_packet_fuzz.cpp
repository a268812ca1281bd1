// The tunnel's control packets among the gateway's decrypted inner
// packets: only a keep-alive's digest or a disconnect notice reach the
// channel thread, each with what the packet said; runts are dropped; our
// own keep-alive is consumed and our logout is no notice.
//
// Input: byte 0 the gateway's protocol version, the rest the packet.
#include <cstring>
#include <vector>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/protocol_version.h"
#include "Brindleway/datapath/data_path_context.h"
#include "Brindleway/datapath/tunnel_packets.h"
#include "fuzz_common.h"
#include "support/wire.h"

namespace {

using namespace brindleway;

struct Post {
  uint32_t message;
  uint32_t code;
};

int Classify(const std::vector<uint8_t>& packet, std::vector<Post>& posts, DataPathContext& ctx) {
  posts.clear();
  const int result = classify_tunnel_packet(packet.data(), packet.size(), ctx);
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(posts.size() <= 1);
  if (packet.size() < 20) FUZZ_CHECK(result == 1 && posts.empty());
  for (const Post& p : posts) {
    FUZZ_CHECK(result == 1);
    if (p.message == WM_CHANNEL_ERROR) {
      FUZZ_CHECK(packet.size() >= 36 && p.code == static_cast<uint32_t>(DisconnectReasonCode(wire::GetU32BE(&packet[32]))));
    } else {
      FUZZ_CHECK(p.message == WM_CHANNEL_HOST_CHECK && packet.size() >= 44);
      FUZZ_CHECK(std::memcmp(ctx.hostCheckDigest.Get().data(), &packet[28], 16) == 0);
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<Post> posts;
  static DataPathContext ctx;
  if (!ctx.post) ctx.post = [](uint32_t message, uint32_t code) { posts.push_back({message, code}); };
  vqfuzz::Input in(data, size);
  const uint8_t version = in.U8();
  g_btProtocolVersion = version;
  (void)Classify(in.RestBytes(), posts, ctx);

  std::vector<uint8_t> own(64);
  uint32_t length = static_cast<uint32_t>(own.size());
  FUZZ_CHECK(build_keepalive(own.data(), length, version, 0x1234) == 0 && length <= own.size());
  own.resize(length);
  FUZZ_CHECK(Classify(own, posts, ctx) == 1);
  own.assign(64, 0);
  length = static_cast<uint32_t>(own.size());
  FUZZ_CHECK(build_disconnect_udp(own.data(), length, 0x1234) == 0 && length == 32);
  own.resize(length);
  FUZZ_CHECK(Classify(own, posts, ctx) == 0 && posts.empty());
  return 0;
}
