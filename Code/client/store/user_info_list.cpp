/*
 * Holds records in a vector and maps each alias to its vector position, so alias lookups are hash
 * probes while FindByLogin scans every entry. Removal renumbers the whole map because erasing
 * shifts later positions.
 */
#include "client/store/user_info_list.h"

#include <utility>

namespace client {

bool user_info_list::Add(const user_info& record) {
  // A taken alias leaves both containers untouched; otherwise the map gets the position push_back
  // is about to fill.
  if (!index_.try_emplace(record.ALIASID, entries_.size()).second) return false;
  entries_.push_back(record);
  return true;
}

void user_info_list::Remove(const user_info& record) {
  const auto it = index_.find(record.ALIASID);
  if (it == index_.end()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing position 1 of 3 moves the third entry to 1; without Reindex its alias would still map
  // to 2.
  Reindex();
}

void user_info_list::Reindex() {
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].ALIASID, i);
}

void user_info_list::Clear() {
  entries_.clear();
  index_.clear();
}

bool user_info_list::Contains(const user_info& record) const {
  return FindByAlias(record.ALIASID) != nullptr;
}

const user_info* user_info_list::FindByAlias(std::string_view alias) const {
  const auto it = index_.find(std::string(alias));
  if (it == index_.end()) return nullptr;
  ++visited_;
  return &entries_[it->second];
}

user_info* user_info_list::FindByAlias(std::string_view alias) {
  return const_cast<user_info*>(std::as_const(*this).FindByAlias(alias));
}

const user_info* user_info_list::FindByLogin(std::string_view login) const {
  for (const user_info& e : entries_) {
    ++visited_;
    if (LoginText(e) == login) return &e;
  }
  return nullptr;
}

}  // namespace client
