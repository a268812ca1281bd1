/*
 * Gates the diagnostic trace on a global mask and records who set it, so that a mask from one
 * non-root user is dropped once the channel passes to another. Each enabled line is cut to the log
 * line bound before it is written.
 */
#include "Brindleway/common/debug_trace.h"

#include <mutex>
#include <optional>

#include "support/channel_user.h"
#include "support/utf16.h"

namespace brindleway {
namespace {

// Who set the mask last (nothing: nobody since it was dropped).
std::mutex g_maskLock;
std::optional<uid_t> g_maskSetter;

}  // namespace

std::atomic<uint32_t> g_dwDebugTraceMask{0};

bool SetDebugTraceMask(uint32_t mask, uid_t from) {
  std::lock_guard lock(g_maskLock);
  const std::optional<uid_t> user = ChannelUser();
  // A from of 0 is root, and while no channel user is known, anyone may set the mask.
  if (from != 0 && user && *user != from) return false;
  g_dwDebugTraceMask = mask;
  g_maskSetter = from;
  return true;
}

void KeepTraceMaskFor(uid_t channelUser) {
  std::lock_guard lock(g_maskLock);
  // There is nothing to drop when no setter is recorded, when root set the mask, or when the new
  // channel user set it.
  if (!g_maskSetter || *g_maskSetter == 0 || *g_maskSetter == channelUser) return;
  const uid_t setter = *g_maskSetter;
  g_maskSetter.reset();
  if (g_dwDebugTraceMask.exchange(0) != 0)
    LogPrint(LOG_INFO, "Trace mask of uid %u cleared: the channel now belongs to uid %u\n",
             static_cast<unsigned>(setter), static_cast<unsigned>(channelUser));
}

void DebugTraceText(uint32_t mask, std::string_view text) {
  if ((mask & g_dwDebugTraceMask.load(std::memory_order_relaxed)) == 0) return;
  // The same 255-unit bound as a log line.
  std::u16string wide = Utf8ToUtf16(text);
  wide.resize(Utf16CutLength(wide, LOG_LINE_UNITS - 1));
  WriteLine(Utf16ToUtf8(wide));
}

}  // namespace brindleway
