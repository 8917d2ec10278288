#pragma once

#include <QString>

#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tessra::fileprovider {

// The names ever stored in folders made through the mount, which the
// replica knows whole from their start: a name never stored there needs no
// look-up in the replica (a copier looks up each name before it makes it).
// Names are never taken out (an item gone or renamed, a change rolled
// back): a name here is asked of the replica, a name missing here is missing.
class MadeFolders {
public:
    void made(fuse_ino_t folder)
    {
        std::unique_lock lock(mutex_);
        if (folders_.size() < folderLimit)
            folders_.try_emplace(folder);
    }
    void stored(fuse_ino_t folder, const QString& name)
    {
        {
            // Mostly a folder listed from the service: nothing to keep.
            std::shared_lock lock(mutex_);
            if (!folders_.count(folder))
                return;
        }
        std::unique_lock lock(mutex_);
        const auto found = folders_.find(folder);
        if (found == folders_.end())
            return;
        found->second.insert(name.toStdString());
        // A folder this large is asked of the replica like any other.
        if (found->second.size() > namesLimit)
            folders_.erase(found);
    }
    // Whether the name was never stored in a folder made through the mount.
    bool neverStored(fuse_ino_t folder, const char* name) const
    {
        std::shared_lock lock(mutex_);
        const auto found = folders_.find(folder);
        return found != folders_.end() && !found->second.count(name);
    }

private:
    static constexpr std::size_t folderLimit = 4096;
    static constexpr std::size_t namesLimit = 20'000;
    mutable std::shared_mutex mutex_;
    std::unordered_map<fuse_ino_t, std::unordered_set<std::string>> folders_;
};

} // namespace tessra::fileprovider
