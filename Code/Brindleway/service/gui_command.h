// The command pipe's server side: one GuiCommandThread per connected client
// application, one reply per request.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Brindleway/common/channel_context.h"
#include "Brindleway/common/channel_ops.h"
#include "Brindleway/service/channel_payload.h"
#include "platform/pipe/pipe.h"
#include "platform/sync/event.h"
#include "support/command_pipe.h"

namespace brindleway {

// The pipe's default time-out: a client that sends no request, or does
// not take its reply, within this is dropped.
inline constexpr int kCommandPipeTimeoutMs = 5000;
// Clients served at once: per uid, and in all. Others than root fill the
// total only up to kCommandClientsInAll - kCommandClientsPerUser, so root's
// own clients always find room.
inline constexpr size_t kCommandClientsPerUser = 16;
inline constexpr size_t kCommandClientsInAll = 128;

// Where the commands go: the channel state and the channel thread.
struct GuiCommandTarget {
  ChannelContext& context;
  ChannelOps& session;
  std::function<bool(uint32_t message, uintptr_t wParam, ChannelPayload data)> postToChannel;
};

// Fills reply for one request (request holds at least byte 0) that a
// client of uid sender sent.
void ProcessGuiCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, GuiCommandTarget& target,
                       uid_t sender);

// Serves one client of uid sender until it closes its end, sends a message
// longer than the pipe's limit, sends nothing for kCommandPipeTimeoutMs, or
// stop is set.
void GuiCommandThread(platform::pipe::PipeConnection connection, uid_t sender, const platform::Event& stop,
                      GuiCommandTarget& target);

// The 65-byte status reply.
std::vector<uint8_t> EncodeInqueryReply(uint32_t channelState, const ChannelStatus& status);

}  // namespace brindleway
