/*
 * Serves the command pipe: GuiCommandThread reads one request at a time from a client connection,
 * passes it to ProcessGuiCommand and writes back the reply built for it. ProcessGuiCommand
 * dispatches on the first byte and echoes that byte at the head of the reply. It then either
 * changes the shared ChannelContext directly (close, auto logon, keep-alive) or posts a
 * WM_CHANNEL_* message with its payload through target.postToChannel. Most commands then append a
 * 4-byte result, while the inquery command replaces the reply with the fixed-size status record.
 */
#include "Brindleway/service/gui_command.h"

#include <cstring>

#include "Brindleway/common/constants.h"
#include "Brindleway/common/debug_trace.h"
#include "Brindleway/common/gui_reports.h"
#include "platform/win32/win32_error.h"
#include "support/conn_info_codec.h"
#include "support/log.h"
#include "support/log_throttle.h"
#include "support/wire.h"

namespace brindleway {
namespace {

// The result follows the echoed command byte, so a normal reply is 5 bytes long.
void AppendResult(std::vector<uint8_t>& reply, uint32_t result) {
  uint8_t bytes[4];
  wire::PutU32(bytes, result);
  reply.insert(reply.end(), bytes, bytes + 4);
}

// A request too short for its command, or with a text field that runs past
// its place, is refused without changing anything.
uint32_t Refuse(const char* what) {
  // The throttle is static, so it is shared by every command kind and every client thread that
  // refuses a request.
  static LogThrottle throttle;
  throttle.Print(LOG_ERR, "Refused malformed %s command\n", what);
  return platform::ERROR_INVALID_PARAMETER;
}

}  // namespace

std::vector<uint8_t> EncodeInqueryReply(uint32_t channelState, const ChannelStatus& s) {
  // Layout: byte 0 the command, 1-4 a zero result, 5-12 the two addresses, 13-28 four counters,
  // 29-36 the connected seconds as a double, 37-40 the state, 41-48 four 16-bit ids, 49-64 the
  // compression counters; the last field ends at offset 65.
  std::vector<uint8_t> reply(kInqueryReplySize, 0);
  uint8_t* p = reply.data();
  p[0] = VQ_INQUERY;
  wire::PutU32(p + 1, 0);
  // Addresses keep the byte order the socket layer holds them in.
  std::memcpy(p + 5, &s.gatewayAddress, 4);
  std::memcpy(p + 9, &s.localAddress, 4);
  wire::PutU32(p + 13, s.packetsReceived);
  wire::PutU32(p + 17, s.packetsSent);
  wire::PutU32(p + 21, s.bytesReceived);
  wire::PutU32(p + 25, s.bytesSent);
  wire::PutF64(p + 29, s.connectedSeconds);
  wire::PutU32(p + 37, channelState);
  wire::PutU16(p + 41, s.cipherId);
  wire::PutU16(p + 43, s.hashId);
  wire::PutU16(p + 45, s.protocolId);
  wire::PutU16(p + 47, s.compression0);
  for (int i = 0; i < 4; ++i) wire::PutU32(p + 49 + 4 * i, s.compression[i]);
  return reply;
}

void ProcessGuiCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, GuiCommandTarget& target,
                       uid_t sender) {
  // GuiCommandThread stops before passing an empty request; any other caller that passes one gets
  // an empty reply.
  reply.clear();
  if (request.empty()) {
    LogPrint(LOG_ERR, "Null out buffer pointer\n");
    return;
  }
  const uint8_t command = request[0];
  const uint8_t* body = request.data() + 1;
  const size_t bodyLength = request.size() - 1;
  // An unknown command gets only this echoed byte back.
  reply.push_back(command);
  ChannelContext& ctx = target.context;

  switch (command) {
    case VQ_OPEN_CHANNEL: {
      LogPrint(LOG_INFO, "Receive open SSL channel command\n");
      conn_info info;
      if (!DecodeConnInfo(body, bodyLength, info)) {
        AppendResult(reply, Refuse("open SSL channel"));
        return;
      }
      // The record becomes g_conn_info only when the channel thread accepts
      // the open, so a refused open leaves the running channel's record.
      target.postToChannel(WM_CHANNEL_OPEN, 0, OpenChannelRequest{std::move(info), sender});
      // The 0 reports only that the request decoded and was handed on; whether the channel thread
      // accepts the open comes later.
      AppendResult(reply, 0);
      return;
    }
    case VQ_CLOSE_CHANNEL:
      LogPrint(LOG_INFO, "Receive close SSL channel command\n");
      // Unlike the open, the close empties the shared record here, before the channel thread has
      // handled the close.
      ctx.connInfo.Set(conn_info{});
      target.postToChannel(WM_CHANNEL_CLOSE, 0, {});
      AppendResult(reply, 0);
      return;
    case VQ_INQUERY:
      // Each keep-alive resets the GUI watchdog counter to its start value.
      ctx.guiWatchdogCount = kGuiWatchdogStart;
      DebugTrace(TRACE_TIMING, "Receive keep-alive message from GUI\n");
      // The whole reply is replaced; EncodeInqueryReply writes the command byte itself.
      reply = EncodeInqueryReply(ctx.ReportedState(), target.session.QueryStatus());
      return;
    case VQ_SET_AUTO_LOGON: {
      if (bodyLength < 2) {
        AppendResult(reply, Refuse("auto logon"));
        return;
      }
      // Any nonzero 16-bit value turns auto logon on; bytes past the first two are ignored.
      const bool on = wire::GetU16(body) != 0;
      ctx.connInfo.Update([on](conn_info& info) {
        if (on) info.init |= CONN_FLAG_AUTO_LOGON;
        else info.init &= ~CONN_FLAG_AUTO_LOGON;
      });
      AppendResult(reply, 0);
      return;
    }
    case VQ_SET_TRACE_MASK:
      if (bodyLength < 4) {
        AppendResult(reply, Refuse("trace mask"));
        return;
      }
      // SetDebugTraceMask decides by the sender's uid; a refusal answers ERROR_ACCESS_DENIED and
      // leaves the mask unchanged.
      if (!SetDebugTraceMask(wire::GetU32(body), sender)) {
        static LogThrottle throttle;
        throttle.Print(LOG_ERR, "Refused the trace mask of uid %u: the channel belongs to another user\n",
                       static_cast<unsigned>(sender));
        AppendResult(reply, platform::ERROR_ACCESS_DENIED);
        return;
      }
      AppendResult(reply, 0);
      return;
    case VQ_CHANGE_PASSWORD: {
      change_pwd_info info;
      if (!DecodeChangePwdInfo(body, bodyLength, info)) {
        AppendResult(reply, Refuse("change password"));
        return;
      }
      LogPrint(LOG_INFO, "Receive change password command\n");
      target.postToChannel(WM_CHANNEL_NEW_PASSWORD, 0, std::move(info));
      AppendResult(reply, 0);
      return;
    }
    case VQ_SMS_AUTH: {
      LogPrint(LOG_INFO, "Receive VQ_SMS_AUTH command\n");
      // The code ends at its terminator or at the end of the message.
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(body, 0, bodyLength));
      // Example: body "1234\0xx" gives "1234"; body "1234" without a terminator gives all four
      // bytes; an empty body gives an empty code.
      std::string code(reinterpret_cast<const char*>(body), end ? static_cast<size_t>(end - body) : bodyLength);
      target.postToChannel(WM_CHANNEL_SMS_AUTH, 0, std::move(code));
      AppendResult(reply, 0);
      return;
    }
    case VQ_SMS_AUTH_REQ:
      LogPrint(LOG_INFO, "Receive VQ_SMS_AUTH_REQ command\n");
      target.postToChannel(WM_CHANNEL_SMS_AUTH_REQ, 0, {});
      AppendResult(reply, 0);
      return;
    default:
      return;  // unknown: the echoed command byte alone
  }
}

void GuiCommandThread(platform::pipe::PipeConnection connection, uid_t sender, const platform::Event& stop,
                      GuiCommandTarget& target) {
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  // One request and one reply per pass; any read error, time-out, stop, empty or oversized
  // message, exception or failed write ends the loop and closes the connection.
  for (;;) {
    // A client that holds its connection without asking costs a thread and
    // a descriptor: it gets the pipe's time-out, no more.
    const uint32_t error = connection.Read(request, platform::pipe::kMaxMessage, kCommandPipeTimeoutMs, &stop);
    // An oversized message gets no reply; the connection is dropped.
    if (error == platform::ERROR_MORE_DATA) {
      static LogThrottle throttle;
      throttle.Print(LOG_ERR, "Command message longer than %d bytes, connection closed\n",
                     static_cast<int>(platform::pipe::kMaxMessage));
      break;
    }
    if (error != 0 || request.empty()) break;
    // An exception ends only this client's connection, not the service.
    try {
      ProcessGuiCommand(request, reply, target, sender);
    } catch (...) {
      LogPrint(LOG_ERR, "GuiCommandThread has exception\n");
      break;
    }
    if (connection.Write(reply, kCommandPipeTimeoutMs) != 0) break;
  }
  connection.Close();
}

}  // namespace brindleway
