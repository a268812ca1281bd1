// Diagnostic lines that appear only when the client application asked for
// them with its trace mask (set-up, timing, per-packet).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "support/log.h"

namespace brindleway {

// Set by the command pipe; 0 at start.
extern std::atomic<uint32_t> g_dwDebugTraceMask;

// The mask a command pipe client of uid from asks for. The trace shows the
// channel's packets, so it is taken only from root, from the channel's user,
// or from anyone while no channel user is known yet; false (mask unchanged)
// for anyone else.
bool SetDebugTraceMask(uint32_t mask, uid_t from);
// The channel now belongs to channelUser: a mask another non-root user set
// is dropped, so one user's trace never shows another user's packets.
void KeepTraceMaskFor(uid_t channelUser);

void DebugTraceText(uint32_t mask, std::string_view text);

template <typename... Args>
void DebugTrace(uint32_t mask, std::string_view format, const Args&... args) {
  if ((mask & g_dwDebugTraceMask.load(std::memory_order_relaxed)) == 0) return;
  DebugTraceText(mask, FormatText(format, args...));
}

}  // namespace brindleway
