// The saved connections in memory, in insertion order (after a load: the
// file's order). Aliases are unique in the list and compared exactly (case
// matters); an index of them keeps a load of many connections linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/store/user_info.h"

namespace client {

class user_info_list {
 public:
  // Appends a copy; false when an entry already has the record's alias.
  bool Add(const user_info& record);
  // Drops the entry with the record's alias; nothing when there is none.
  void Remove(const user_info& record);
  void Clear();
  bool Contains(const user_info& record) const;
  // The entry, valid until the list next changes; nullptr when none. Its
  // ALIASID is not to be changed through it.
  const user_info* FindByAlias(std::string_view alias) const;
  user_info* FindByAlias(std::string_view alias);
  // The first entry whose LoginText equals login; nullptr when none.
  const user_info* FindByLogin(std::string_view login) const;

  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  std::vector<user_info>::const_iterator begin() const { return entries_.begin(); }
  std::vector<user_info>::const_iterator end() const { return entries_.end(); }

  // How many entries the lookups so far have looked at: what a load of
  // many connections costs, to be checked.
  size_t EntriesVisited() const { return visited_; }

 private:
  void Reindex();

  std::vector<user_info> entries_;
  // Alias -> position in entries_.
  std::unordered_map<std::string, size_t> index_;
  mutable size_t visited_ = 0;
};

}  // namespace client
