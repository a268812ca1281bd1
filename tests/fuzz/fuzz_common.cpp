/*
 * Fail reports a check's text, file and line on stderr and aborts. Input walks a pointer and a
 * remaining count forward through the fuzz bytes, and once they run out it returns zeros and empty
 * strings. LLVMFuzzerInitialize makes one mkdtemp folder per process, stores its path for Root and
 * At, points the environment into it and schedules RemoveRoot at exit.
 */
#include "fuzz_common.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/log.h"

namespace vqfuzz {

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

uint8_t Input::U8() {
  if (left_ == 0) return 0;
  --left_;
  return *p_++;
}

uint16_t Input::U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }

uint32_t Input::U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }

std::string Input::Bytes(size_t n) {
  n = std::min(n, left_);
  std::string out(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  left_ -= n;
  return out;
}

std::string Input::Text() {
  // The search stays within the unread bytes; with no zero byte left, the whole remainder is one
  // word.
  const void* zero = std::memchr(p_, 0, left_);
  if (zero == nullptr) return Rest();
  std::string out = Bytes(static_cast<const uint8_t*>(zero) - p_);
  // Consumes the zero byte itself, so the next Text starts just after it.
  U8();
  return out;
}

std::vector<uint8_t> Input::RestBytes() {
  std::vector<uint8_t> out(p_, p_ + left_);
  p_ += left_;
  left_ = 0;
  return out;
}

namespace {

std::string& RootPath() {
  // A function-local static is built on first use, so it exists before LLVMFuzzerInitialize
  // assigns it.
  static std::string path;
  return path;
}

void RemoveRoot() {
  std::error_code ec;
  // The error_code overload keeps a failed removal at exit from throwing.
  if (!RootPath().empty()) std::filesystem::remove_all(RootPath(), ec);
}

}  // namespace

const std::string& Root() { return RootPath(); }

std::string At(std::string_view rel) { return RootPath() + "/" + std::string(rel); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail(("cannot write " + path).c_str(), __FILE__, __LINE__);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream failed, and the iterators then read nothing, giving "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vqfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every file the code under test makes lands in a folder of its own.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vqfuzz.XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so tmpl becomes the created folder's path.
  if (::mkdtemp(tmpl.data()) == nullptr) vqfuzz::Fail("mkdtemp", __FILE__, __LINE__);
  vqfuzz::RootPath() = tmpl;
  std::atexit(vqfuzz::RemoveRoot);
  ::setenv("VQ_ROOT", tmpl.c_str(), 1);
  ::setenv("HOME", (tmpl + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmpl + "/home/.config").c_str(), 1);
  ::setenv("TMPDIR", (tmpl + "/tmp").c_str(), 1);
  // HOME, XDG_CONFIG_HOME and TMPDIR now name folders inside the root, so they are made here.
  std::filesystem::create_directories(tmpl + "/home/.config");
  std::filesystem::create_directories(tmpl + "/tmp");
  // No log lines: they would only slow the run and fill a disk.
  LogStamp stamp;
  stamp.localTime = [](std::tm&, int&) { return false; };
  LogSetStamp(stamp);
  return 0;
}
