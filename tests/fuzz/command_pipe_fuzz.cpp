// The tunnel service's command pipe: every request gets its reply of the
// command's form; a record (conn_info, change_pwd_info) travels to the
// channel thread only when it decodes, and then as it encodes back; nothing
// but the close and the auto-logon flag touches the running record.
//
// Input: byte 0 picks the command (or is one itself), the rest the body.
#include <cstring>
#include <vector>

#include "Brindleway/common/channel_context.h"
#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/service/gui_command.h"
#include "Brindleway/status_session.h"
#include "fuzz_common.h"
#include "support/command_pipe.h"
#include "support/conn_info_codec.h"
#include "support/wire.h"

namespace {

using namespace brindleway;

// A pick below 0xC0 selects from these by pick modulo 8; for example, pick 10 gives kCommands[2],
// VQ_INQUERY. A larger pick is sent as the command byte itself.
const uint8_t kCommands[] = {VQ_OPEN_CHANNEL, VQ_CLOSE_CHANNEL,   VQ_INQUERY, VQ_SET_AUTO_LOGON,
                             VQ_SET_TRACE_MASK, VQ_CHANGE_PASSWORD, VQ_SMS_AUTH, VQ_SMS_AUTH_REQ};

// Compares just these seven fields; it serves both the encode-decode round trip and the checks on
// the running record.
bool SameConn(const conn_info& a, const conn_info& b) {
  return a.host == b.host && a.port == b.port && a.auth_type == b.auth_type && a.init == b.init &&
         a.user == b.user && a.secret1 == b.secret1 && a.secret2 == b.secret2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // These statics live across runs, so each run resets the running record and clears posted first.
  static ChannelContext ctx;
  static StatusSession session;
  static std::vector<std::pair<uint32_t, ChannelPayload>> posted;
  // Stands in for posting to the channel thread: it checks that the payload fits the message,
  // keeps both, and reports success.
  static GuiCommandTarget target{ctx, session, [](uint32_t message, uintptr_t, ChannelPayload d) {
                                   FUZZ_CHECK(PayloadFits(message, d));
                                   posted.emplace_back(message, std::move(d));
                                   return true;
                                 }};
  vqfuzz::Input in(data, size);
  const uint8_t pick = in.U8();
  std::vector<uint8_t> request{pick < 0xC0 ? kCommands[pick % std::size(kCommands)] : pick};
  const std::vector<uint8_t> body = in.RestBytes();
  request.insert(request.end(), body.begin(), body.end());

  conn_info running;
  running.host = "running.example";
  running.init = CONN_FLAG_USB_KEY;
  // A known record with one init flag set, so that any change a command makes can be seen
  // afterwards.
  ctx.connInfo.Set(running);
  posted.clear();
  std::vector<uint8_t> reply;
  ProcessGuiCommand(request, reply, target, 0);
  // Resets the trace mask that VQ_SET_TRACE_MASK may have set, so the next run starts from zero.
  g_dwDebugTraceMask = 0;

  const uint8_t command = request[0];
  FUZZ_CHECK(!reply.empty() && reply[0] == command);
  // At most one message reaches the channel thread per request.
  FUZZ_CHECK(posted.size() <= 1);
  switch (command) {
    case VQ_INQUERY:
      FUZZ_CHECK(reply.size() == 65);
      break;
    case VQ_OPEN_CHANNEL:
    case VQ_CLOSE_CHANNEL:
    case VQ_SET_AUTO_LOGON:
    case VQ_SET_TRACE_MASK:
    case VQ_CHANGE_PASSWORD:
    case VQ_SMS_AUTH:
    case VQ_SMS_AUTH_REQ: {
      // The reply is the command byte plus a 32-bit result, which must be 0 or 87.
      FUZZ_CHECK(reply.size() == 5);
      const uint32_t result = wire::GetU32(&reply[1]);
      FUZZ_CHECK(result == 0 || result == 87);
      // A message is posted exactly when the result is 0 and the command is neither auto-logon nor
      // trace mask; those two take effect in the service itself.
      FUZZ_CHECK(posted.empty() == (result != 0 || command == VQ_SET_AUTO_LOGON || command == VQ_SET_TRACE_MASK));
      break;
    }
    default:
      FUZZ_CHECK(reply.size() == 1 && posted.empty());
  }
  // The record posted must survive encoding and decoding unchanged, field for field.
  if (command == VQ_OPEN_CHANNEL && !posted.empty()) {
    FUZZ_CHECK(posted[0].first == WM_CHANNEL_OPEN);
    const conn_info& info = std::get<OpenChannelRequest>(posted[0].second).info;
    uint8_t wire[conn_info::kWireSize];
    FUZZ_CHECK(EncodeConnInfo(info, wire));
    conn_info again;
    FUZZ_CHECK(DecodeConnInfo(wire, sizeof wire, again) && SameConn(again, info));
  }
  if (command == VQ_CHANGE_PASSWORD && !posted.empty()) {
    const change_pwd_info& info = std::get<change_pwd_info>(posted[0].second);
    uint8_t wire[change_pwd_info::kWireSize];
    FUZZ_CHECK(EncodeChangePwdInfo(info, wire));
    change_pwd_info again;
    FUZZ_CHECK(DecodeChangePwdInfo(wire, sizeof wire, again));
    FUZZ_CHECK(again.user == info.user && again.old_password == info.old_password &&
               again.new_password == info.new_password);
  }
  const conn_info after = ctx.connInfo.Get();
  // Closing the channel resets the running record to a default conn_info.
  if (command == VQ_CLOSE_CHANNEL) {
    FUZZ_CHECK(SameConn(after, conn_info{}));
  } else if (command == VQ_SET_AUTO_LOGON) {
    conn_info expected = running;
    expected.init = after.init;
    FUZZ_CHECK(SameConn(after, expected) && (after.init & ~CONN_FLAG_AUTO_LOGON) == running.init);
  } else {
    // Every other command, unknown bytes included, must leave the running record as it was set.
    FUZZ_CHECK(SameConn(after, running));
  }
  return 0;
}
