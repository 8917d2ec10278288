/*
 * Finds the newest time below a folder with a stack of folders to visit, reading a folder only
 * when its numbers are not cached. Only child folders without a time are entered, as the others
 * already count through their own time. added() keeps cached numbers current without a read.
 */
#include "StoreChildTimes.h"

#include <QSet>

#include <algorithm>

namespace tessra::fileprovider {

std::optional<std::int64_t> StoreChildTimes::newestBelow(const QString& folder, const Reader& read)
{
    std::int64_t newest = 0;
    QSet<QString> seen { folder };
    std::vector<QString> pending { folder };
    while (!pending.empty()) {
        const QString next = std::move(pending.back());
        pending.pop_back();
        auto found = folders_.find(next);
        if (found == folders_.end()) {
            std::optional<Folder> made = read(next);
            if (!made)
                return std::nullopt;
            // Cleared before the insert, so that found stays valid below.
            if (folders_.size() >= foldersKept)
                folders_.clear();
            found = folders_.emplace(next, std::move(*made)).first;
        }
        newest = std::max(newest, found->second.newest);
        for (const QString& untimed : found->second.untimedFolders) {
            if (!seen.contains(untimed)) {
                seen.insert(untimed);
                pending.push_back(untimed);
            }
        }
    }
    return newest;
}

void StoreChildTimes::added(const QString& parent, std::int64_t modified, bool isFolder, bool deleting, const QString& identifier)
{
    if (folders_.empty())
        return;
    // A folder not held needs nothing: its next read takes in the row.
    const auto found = folders_.find(parent);
    if (found == folders_.end() || deleting)
        return;
    found->second.newest = std::max(found->second.newest, modified);
    if (modified == 0 && isFolder)
        found->second.untimedFolders.push_back(identifier);
}

} // namespace tessra::fileprovider
