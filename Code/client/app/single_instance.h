// One client application per machine: the instance mutex
// "Global\VardenlowMarrowlantern", which the web control tests to learn
// whether the client runs, and the hand-over of a second copy to the first
// over the web control pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sync/instance_lock.h"

namespace client {

// WriteWendlePipe: connects to "\\.\pipe\VardenlowWendle" (a busy pipe is
// waited for at most 5 s; a server that is neither root nor this user is
// refused) and writes the request; no reply is read. 0 when written, else -1.
int WriteWendlePipe(const std::vector<uint8_t>& request);

// Sends VQ_START (the single byte 14) to the running instance.
int SendStartToRunningInstance();

// What a copy that found the instance mutex held does with its start.
enum class SecondStart {
  HandedOver,  // the running instance took it
  LockTaken,   // the holder ended meanwhile: mutex is this copy's now
  Failed,      // neither within kHandOverWaitMs, or refused
};
// Longest wait of a second copy for an instance that holds the mutex but
// takes no hand-over (one that is ending, or still starting).
inline constexpr int kHandOverWaitMs = 30000;
// Hands the start over to the running instance; when nobody serves the web
// control pipe, tries again, and the mutex too, until one of them answers.
SecondStart HandOverOrTakeLock(platform::InstanceLock& mutex);

// SetLowIntegrityLabel for the instance mutex: its lock file becomes
// readable by every local user (0644), so that the web control, running in
// the user's sandboxed browser, can test it. True when applied.
bool SetLowIntegrityLabel();

}  // namespace client
