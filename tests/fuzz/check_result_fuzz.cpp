// The host-check result file, written by the script, read by the service
// and sent to the gateway: the file is read whole up to its limit, and the
// messages built from it are well-formed control messages whose pieces
// put together are the file, after the total length they announce.
//
// Input: the file's bytes.
#include <filesystem>
#include <string>

#include "Brindleway/control/ctrl_message.h"
#include "Brindleway/control/ctrl_protocol.h"
#include "Brindleway/hostcheck/host_check_files.h"
#include "Brindleway/hostcheck/host_check_messages.h"
#include "Brindleway/hostcheck/security_check.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folderPath = [] {
    const std::string path = vqfuzz::At("hostcheck");
    std::filesystem::create_directories(path);
    return path;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vqfuzz::WriteFile(folderPath + "/" + brindleway::kCheckResultFile, bytes);
  const brindleway::HostCheckFolder folder(folderPath);
  const std::optional<std::string> result = folder.Read(brindleway::kCheckResultFile, brindleway::kMaxCheckResultBytes);
  FUZZ_CHECK(result && *result == bytes);

  const auto messages = brindleway::BuildCheckResultMessages(*result);
  FUZZ_CHECK(messages && !messages->empty());
  std::string joined;
  for (size_t i = 0; i < messages->size(); ++i) {
    const brindleway::WireBytes& wire = (*messages)[i];
    brindleway::CtrlMessage message;
    FUZZ_CHECK(message.Load(wire.data(), wire.size()) == 0 && message.Parse() == 0);
    FUZZ_CHECK(message.GetType() == 11);
    uint32_t total = 0;
    FUZZ_CHECK((message.GetU32(116, total) == 0) == (i == 0));
    if (i == 0) FUZZ_CHECK(total == bytes.size());
    const uint8_t* piece = nullptr;
    uint16_t length = 0;
    if (message.GetPayload(115, piece, length) == 0) {
      FUZZ_CHECK(length <= brindleway::kCheckResultPieceBytes);
      joined.append(reinterpret_cast<const char*>(piece), length);
    } else {
      FUZZ_CHECK(bytes.empty() && messages->size() == 1);
    }
  }
  FUZZ_CHECK(joined == bytes);
  return 0;
}
