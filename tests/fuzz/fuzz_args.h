// A command line cut from fuzz input: words split at zero bytes, each in a
// heap block of exactly its size, writable as a process's own arguments
// are, so that a write past one is caught.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace vqfuzz {

class Args {
 public:
  // program first, then up to maxWords words of the input.
  Args(const char* program, Input& in, size_t maxWords) {
    Add(program);
    while (in.Left() > 0 && words_.size() <= maxWords) Add(in.Text());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }
  // The words as they were given, program included.
  const std::vector<std::string>& Words() const { return words_; }

 private:
  void Add(const std::string& word) {
    words_.push_back(word);
    blocks_.emplace_back(new char[word.size() + 1]);
    std::memcpy(blocks_.back().get(), word.c_str(), word.size() + 1);
    pointers_.push_back(blocks_.back().get());
  }

  std::vector<std::string> words_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<char*> pointers_;
};

}  // namespace vqfuzz
