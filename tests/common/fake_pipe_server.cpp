/*
 * Runs a fake pipe server on its own thread. The constructor creates the server and starts Loop,
 * which accepts one connection at a time, records its single request, and picks an answer while
 * holding mutex_. The setters and Messages may be called from the test thread at any time, since
 * every shared map and list is read and changed under mutex_. The destructor sets the stop event,
 * which ends Accept, reads and reply delays, and then joins the thread.
 */
#include "common/fake_pipe_server.h"

#include <chrono>
#include <stdexcept>

#include "common/eventually.h"
#include "support/command_pipe.h"
#include "support/product_names.h"
#include "support/wire.h"

namespace vqtest {

FakePipeServer::FakePipeServer(platform::paths::ObjectName pipeName, Script script, mode_t mode)
    : script_(std::move(script)) {
  // The throw happens before the thread starts, so a failed server leaves no thread to join.
  if (server_.Create(pipeName, mode) != 0)
    throw std::runtime_error("pipe " + std::string(pipeName.name) + " cannot be served");
  thread_ = std::thread([this] { Loop(); });
}

FakePipeServer::~FakePipeServer() {
  stop_.Set();
  thread_.join();
}

void FakePipeServer::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void FakePipeServer::SetCommandScript(uint8_t command, Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandScripts_[command] = std::move(script);
}

void FakePipeServer::SetReplyDelay(uint8_t command, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  delays_[command] = delayMs;
}

std::vector<FakePipeServer::Bytes> FakePipeServer::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool FakePipeServer::WaitMessages(size_t n) {
  return Eventually([&] { return Messages().size() >= n; });
}

void FakePipeServer::Loop() {
  for (;;) {
    platform::pipe::PipeConnection connection;
    // A nonzero Accept result, including the one stop_ causes, ends the loop for good.
    if (server_.Accept(connection, stop_) != 0) return;
    Bytes request;
    // Requests that are empty, or that fail to arrive within 2 s, are dropped without being
    // recorded.
    if (connection.Read(request, platform::pipe::kMaxMessage, 2000, &stop_) != 0 || request.empty()) continue;
    std::optional<Bytes> answer;
    int delayMs = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(request);
      // A per-command script takes precedence over the general one; an empty function counts as
      // absent, so the general script is used.
      const auto own = commandScripts_.find(request[0]);
      if (own != commandScripts_.end() && own->second) {
        answer = own->second(request);
      } else if (script_) {
        answer = script_(request);
      }
      // Byte 0 of the request selects both the script and the delay, so a command with a delay but
      // no own script still waits.
      if (const auto delay = delays_.find(request[0]); delay != delays_.end()) delayMs = delay->second;
    }
    // Waiting on stop_ lets the destructor cut a long delay short.
    if (delayMs > 0 && stop_.Wait(delayMs)) return;
    if (answer) {
      if (!answer->empty()) connection.Write(*answer, 2000);
    } else {
      // Hold the connection until the sender gives up on it.
      Bytes ignored;
      // Waits for the client to close, up to 2 s or until stop_ is set.
      connection.Read(ignored, platform::pipe::kMaxMessage, 2000, &stop_);
    }
  }
}

uint32_t SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, int timeoutMs) {
  return platform::pipe::Transact(kBrindlewayPipeName, request, reply, platform::pipe::kMaxMessage, timeoutMs, 2000);
}

uint32_t InquiredChannelState(int timeoutMs) {
  std::vector<uint8_t> reply;
  // A reply shorter than kInqueryReplySize is treated as no reply, which keeps the read at offset
  // 37 inside the buffer.
  if (SendCommand({VQ_INQUERY}, reply, timeoutMs) != 0 || reply.size() < kInqueryReplySize) return 0xFFFFFFFF;
  return wire::GetU32(reply.data() + 37);  // the channel state
}

}  // namespace vqtest
