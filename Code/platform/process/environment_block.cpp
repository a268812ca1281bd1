#include "platform/process/environment_block.h"

#include <string_view>

extern char** environ;

namespace platform::process {
namespace {

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

EnvironmentBlock::EnvironmentBlock(const std::vector<std::string>& added) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& a : added) replaced = replaced || NameOf(a) == NameOf(entry);
    if (!replaced) entries_.emplace_back(entry);
  }
  entries_.insert(entries_.end(), added.begin(), added.end());
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace platform::process
