#pragma once

#include "MountContext.h"

#include <fuse3/fuse_lowlevel.h>

#include <sys/stat.h>

namespace tessra::fileprovider::fuse {

// The kernel keeps entries and attributes until the replica changes them
// (the notifier then drops them), as it would for a local file system.
constexpr double attributeTimeout = 365.0 * 24 * 3600;
// A folder without a time of its own shows its newest child's, which moves
// without the folder changing: the kernel asks again soon.
inline double attributeTimeoutOf(const ReplicaItem& item)
{
    return item.isFolder() && item.modified == 0 && !item.localModified ? 1.0 : attributeTimeout;
}

// The permission bits a program set, else the standard ones (before the
// write bits the service refuses are taken away).
mode_t permissionsOf(const ReplicaItem& item);
struct stat attributesOf(Context& ctx, const ReplicaItem& item, fuse_ino_t inode);
struct stat attributesOf(Context& ctx, const ReplicaItem& item);
fuse_entry_param entryOf(Context& ctx, const ReplicaItem& item, fuse_ino_t inode);
fuse_entry_param entryOf(Context& ctx, const ReplicaItem& item);
void replyEntry(fuse_req_t request, Context& ctx, const ReplicaItem& item);
// No such name, kept by the kernel until the replica adds it (a copier asks
// for each name before it makes it, and again at the rename).
void replyMissing(fuse_req_t request);

} // namespace tessra::fileprovider::fuse
