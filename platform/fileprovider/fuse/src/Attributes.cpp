/*
 * Turns replica items into the stat data and entry replies the kernel receives. Both entry replies
 * and listings go through attributesOf, so a file shows the same mode, size and times either way.
 * The overloads without an inode get it from the context's table first.
 */
#include "Attributes.h"

#include <cstdint>

namespace tessra::fileprovider::fuse {

mode_t permissionsOf(const ReplicaItem& item)
{
    if (item.kind == ReplicaKind::Symlink)
        return 0777;
    // The mask keeps permission bits only: a stored 04755 shows as 0755.
    if (item.localMode)
        return mode_t(*item.localMode) & 0777;
    // Never executable unless a program made it so: a document must not
    // run on a double click.
    return item.isFolder() ? 0700 : 0600;
}

struct stat attributesOf(Context& ctx, const ReplicaItem& item, fuse_ino_t inode)
{
    struct stat st = {};
    st.st_ino = inode;
    st.st_uid = ctx.uid;
    st.st_gid = ctx.gid;
    const bool writable = item.capabilities.testFlag(ItemCapability::Writing) && !item.localOnly;
    // Less the write bits the service refuses.
    const auto mode = [&](bool canWrite) {
        const mode_t bits = permissionsOf(item);
        // Clears write for owner, group and others alike: 0600 becomes 0400, 0700 becomes 0500.
        return canWrite ? bits : bits & ~mode_t(0222);
    };
    switch (item.kind) {
    case ReplicaKind::Folder:
        // The root keeps its write bits whatever its capabilities say.
        st.st_mode = S_IFDIR | mode(writable || item.identifier == ItemIdentifier::rootContainer());
        st.st_nlink = 2;
        break;
    case ReplicaKind::Symlink:
        st.st_mode = S_IFLNK | 0777;
        st.st_nlink = 1;
        // A link's size is its target's length in UTF-8 bytes, not in characters.
        st.st_size = item.symlinkTarget.toUtf8().size();
        break;
    case ReplicaKind::File:
        st.st_mode = S_IFREG | mode(writable);
        st.st_nlink = 1;
        // Local bytes are measured where they are (no request); the rest as the service said.
        st.st_size = item.dirty || item.materialised ? ctx.engine->contentSize(item) : item.size;
        break;
    }
    st.st_blksize = 4096;
    // Counted in 512-byte units whatever the block size above, rounded up: 1000 bytes make 2.
    st.st_blocks = (st.st_size + 511) / 512;
    // A local time is already in nanoseconds; the other two are in milliseconds and are scaled.
    const std::int64_t ns = item.localModified.value_or(
        (item.isFolder() ? ctx.engine->shownModified(item) : item.modified) * 1'000'000);
    // Rounds down, since tv_nsec may not be negative: for -1 ns, seconds is -1 and the remainder
    // 999,999,999.
    const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    st.st_mtim.tv_sec = time_t(seconds);
    st.st_mtim.tv_nsec = long(ns - seconds * 1'000'000'000);
    st.st_ctim = st.st_mtim;
    st.st_atim = st.st_mtim;
    return st;
}

struct stat attributesOf(Context& ctx, const ReplicaItem& item)
{
    return attributesOf(ctx, item, ctx.inodes.inodeFor(item.identifier));
}

fuse_entry_param entryOf(Context& ctx, const ReplicaItem& item, fuse_ino_t inode)
{
    fuse_entry_param entry = {};
    entry.attr = attributesOf(ctx, item, inode);
    entry.ino = entry.attr.st_ino;
    entry.attr_timeout = attributeTimeoutOf(item);
    entry.entry_timeout = attributeTimeout;
    return entry;
}

fuse_entry_param entryOf(Context& ctx, const ReplicaItem& item)
{
    return entryOf(ctx, item, ctx.inodes.inodeFor(item.identifier));
}

void replyEntry(fuse_req_t request, Context& ctx, const ReplicaItem& item)
{
    const fuse_entry_param entry = entryOf(ctx, item);
    fuse_reply_entry(request, &entry);
}

void replyMissing(fuse_req_t request)
{
    fuse_entry_param entry = {};
    // Inode 0 in a successful reply lets the kernel cache the absence for the timeout; an ENOENT
    // error would not be cached.
    entry.ino = 0;
    entry.entry_timeout = attributeTimeout;
    fuse_reply_entry(request, &entry);
}

} // namespace tessra::fileprovider::fuse
