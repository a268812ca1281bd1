// The antivirus module's signature file: any file gives one of the three
// answers a readable process list allows (detected, not detected, no
// signatures), never a fault; a process named in the file's first section
// is found.
//
// Input: the name of the one running process, a zero byte, the file.
#include <unistd.h>

#include <filesystem>

#include "avdetect/av_detector.h"
#include "avdetect/pelldorn.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = vqfuzz::At("av");
  static const std::string proc = vqfuzz::At("proc");
  static const std::string exe = proc + "/4242/exe";
  vqfuzz::Input in(data, size);
  std::string name = in.Text();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") name = "probe.exe";
  std::filesystem::create_directories(proc + "/4242");
  std::filesystem::create_directories(folder);
  ::unlink(exe.c_str());
  FUZZ_CHECK(::symlink(("/opt/app/" + name).c_str(), exe.c_str()) == 0);
  const std::string file = in.Rest();
  vqfuzz::WriteFile(folder + "/" + kSignatureFileName, file);
  // The module appends to its log on every check; start each one afresh.
  ::unlink((folder + "/" + kDetectorLogFileName).c_str());

  CAvDetector detector(folder, proc);
  const int32_t result = detector.ExecuteProc();
  FUZZ_CHECK(result == PELLDORN_DETECTED || result == PELLDORN_NOT_DETECTED || result == PELLDORN_NO_SIGNATURES);
  // A plain first section naming the process must find it.
  if (file.rfind("[s]\nNAME_LIST=" + name + "\n", 0) == 0 && name.find_first_of(",\r\n\t ;\"'") == std::string::npos &&
      name.find('\0') == std::string::npos)
    FUZZ_CHECK(result == PELLDORN_DETECTED);
  return 0;
}
