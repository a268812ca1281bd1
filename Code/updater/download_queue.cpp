/*
 * Holds the updater's download items as owning pointers in a list guarded by a mutex.
 * FillDownloadQueue turns each entry taken from an UpdateList into a DownloadItem, with its URL
 * joined to the list URL's server. The progress dialog starts the item at the front, checks each
 * report against Contains and drops a finished item with Remove. Remove and Clear take items out
 * under the lock and destroy them after it is released.
 */
#include "updater/download_queue.h"

#include <utility>

#include "updater/list_url.h"

namespace thimbleset {

void DownloadQueue::Append(std::unique_ptr<DownloadItem> item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
}

DownloadItem* DownloadQueue::First() {
  std::lock_guard lock(mutex_);
  return items_.empty() ? nullptr : items_.front().get();
}

bool DownloadQueue::Contains(const DownloadItem* item) {
  std::lock_guard lock(mutex_);
  for (const auto& held : items_)
    if (held.get() == item) return true;
  return false;
}

// Matches by address alone: a pointer that is not held returns false and removes nothing.
bool DownloadQueue::Remove(const DownloadItem* item) {
  std::unique_ptr<DownloadItem> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->get() != item) continue;
      removed = std::move(*it);
      items_.erase(it);
      break;
    }
  }
  // Destroyed outside the lock: an item may wait for its worker.
  return removed != nullptr;
}

size_t DownloadQueue::Count() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// The swapped-out list is destroyed at the end of this function, outside the lock, and each item
// waits for its worker as it goes.
void DownloadQueue::Clear() {
  std::list<std::unique_ptr<DownloadItem>> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
  }
}

bool FillDownloadQueue(const std::string& listUrl, UpdateList& list, DownloadQueue& queue) {
  const std::optional<ListUrl> url = SplitListUrl(listUrl);
  // A list URL that does not split leaves the list's entries untaken.
  if (!url) return false;
  // Entries are taken from the front until the list is empty, so the queue keeps the list's order.
  while (std::optional<UpdateEntry> entry = list.TakeFirst()) {
    auto item = std::make_unique<DownloadItem>();
    item->statusReporting = true;
    item->kind = DOWNLOAD_KIND_UPDATE;
    item->targetPath = entry->targetPath;
    item->name = entry->fileName;
    // Without a URL the entry has nothing to fetch; joined, it would fetch
    // the portal's front page as the file.
    if (!entry->url.empty())
      item->url = ServerUrl(url->url, entry->url);
    item->expectedLength = ProgressLength(entry->length);
    item->registerFile = entry->registerFile;
    item->zipFile = entry->zipFile;
    item->forceOverwrite = entry->forceOverwrite;
    item->execute = entry->execute;
    item->executePar = entry->executePar;
    queue.Append(std::move(item));
  }
  return true;
}

}  // namespace thimbleset
