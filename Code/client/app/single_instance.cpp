#include "client/app/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/app/client_constants.h"
#include "platform/paths/paths.h"
#include "platform/pipe/pipe.h"
#include "platform/win32/win32_error.h"
#include "support/log.h"

namespace client {
namespace {

constexpr int kWendleBusyWaitMs = 5000;
constexpr int kWendleWriteTimeoutMs = 5000;
constexpr mode_t kLowIntegrityMode = 0644;
// Pause between a second copy's tries while the holder takes no hand-over.
constexpr int kHandOverPollMs = 100;

// 0 when written, else the Win32 error of the connect or the write.
uint32_t WriteWendlePipeError(const std::vector<uint8_t>& request) {
  platform::pipe::PipeConnection connection;
  const uint32_t error = platform::pipe::Connect(kWendlePipeName, connection, kWendleBusyWaitMs, ::getuid());
  if (error == platform::ERROR_ACCESS_DENIED) {
    LogPrint(LOG_ERR, "The web control pipe is served by another user\n");
    return error;
  }
  if (error != 0) return error;
  return connection.Write(request, kWendleWriteTimeoutMs);
}

}  // namespace

int WriteWendlePipe(const std::vector<uint8_t>& request) { return WriteWendlePipeError(request) == 0 ? 0 : -1; }

int SendStartToRunningInstance() { return WriteWendlePipe({VQ_START}); }

SecondStart HandOverOrTakeLock(platform::InstanceLock& mutex) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverWaitMs);
  bool waiting = false;
  for (;;) {
    const uint32_t error = WriteWendlePipeError({VQ_START});
    if (error == 0) return SecondStart::HandedOver;
    // Only a name nobody serves means the holder takes no hand-over; any
    // other failure is the answer.
    if (error != platform::ERROR_FILE_NOT_FOUND) return SecondStart::Failed;
    if (mutex.Acquire(kInstanceMutexName, platform::InstanceLock::Role::Console) == 0) return SecondStart::LockTaken;
    if (!waiting) LogPrint(LOG_INFO, "The running client takes no hand-over, waiting for it to end\n");
    waiting = true;
    if (std::chrono::steady_clock::now() >= deadline) return SecondStart::Failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandOverPollMs));
  }
}

bool SetLowIntegrityLabel() {
  return ::chmod(platform::paths::GlobalLockPath(kInstanceMutexName).c_str(), kLowIntegrityMode) == 0;
}

}  // namespace client
