#pragma once

#include <tessra/fileprovider_replica/ReplicaStore.h>

#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace tessra::fileprovider {

// The items the kernel asked about last, by inode, so that its questions
// (attributes, look-ups in a folder) seldom wait for the engine's lock. The
// item observer drops an entry, under the engine's lock, whenever the
// replica changes the item; an item read before a drop is not kept.
class ItemCache {
public:
    std::optional<ReplicaItem> find(fuse_ino_t inode) const
    {
        std::shared_lock lock(mutex_);
        const auto found = items_.find(inode);
        if (found == items_.end())
            return std::nullopt;
        return found->second;
    }
    std::uint64_t generation() const
    {
        std::shared_lock lock(mutex_);
        return generation_;
    }
    // Kept unless something was dropped since `seen` (the generation before it was read).
    void keep(fuse_ino_t inode, const ReplicaItem& item, std::uint64_t seen)
    {
        std::unique_lock lock(mutex_);
        if (seen != generation_)
            return;
        if (items_.size() >= limit)
            items_.clear();
        items_.insert_or_assign(inode, item);
    }
    void drop(fuse_ino_t inode)
    {
        std::unique_lock lock(mutex_);
        items_.erase(inode);
        ++generation_;
    }

private:
    static constexpr std::size_t limit = 4096;
    mutable std::shared_mutex mutex_;
    std::unordered_map<fuse_ino_t, ReplicaItem> items_;
    std::uint64_t generation_ = 0;
};

} // namespace tessra::fileprovider
