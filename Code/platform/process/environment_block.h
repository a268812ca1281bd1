// The environment a started program gets: the caller's own, with entries
// ("NAME=value") added in place of any of the same name. Built before the
// start, since the child of a threaded process may not allocate.
#pragma once

#include <string>
#include <vector>

namespace platform::process {

class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(const std::vector<std::string>& added);
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;

  // NULL-terminated, valid while this object lives.
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace platform::process
