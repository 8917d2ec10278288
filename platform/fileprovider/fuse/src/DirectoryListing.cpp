#include "DirectoryListing.h"

#include "Attributes.h"
#include "ErrnoMapping.h"
#include "Requests.h"

#include <tessra/foundation/ElasticPool.h>

#include <QByteArray>

#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace tessra::fileprovider::fuse {

void opOpendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (!item->isFolder()) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, item->identifier); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    auto* listing = new DirectoryListing();
    listing->inode = inode;
    {
        std::lock_guard lock(ctx.handlesMutex);
        ctx.listings.insert(listing);
    }
    file->fh = reinterpret_cast<uint64_t>(listing);
    // The kernel keeps the entries it read until the notifier says the folder changed.
    file->cache_readdir = 1;
    file->keep_cache = 1;
    // Told before the answer: the opener waits for it, so a short-lived one
    // is still there to be asked who it is.
    if (ctx.folderOpened)
        ctx.folderOpened(item->identifier, fuse_req_ctx(request)->pid);
    fuse_reply_open(request, file);
}

namespace {

bool readListing(Context& ctx, DirectoryListing& listing)
{
    const auto item = itemOf(ctx, listing.inode);
    if (!item)
        return false;
    listing.self = entryOf(ctx, *item);
    ctx.inodes.answeringAboutNamesIn(listing.inode);
    listing.children = ctx.engine->children(item->identifier);
    listing.inodes = ctx.inodes.inodesFor(listing.children);
    listing.read = true;
    return true;
}

mode_t typeBits(ReplicaKind kind)
{
    switch (kind) {
    case ReplicaKind::Folder:
        return S_IFDIR;
    case ReplicaKind::Symlink:
        return S_IFLNK;
    case ReplicaKind::File:
        break;
    }
    return S_IFREG;
}

// Names, with their attributes for readdirplus: a walk then needs no look-up per entry.
void replyListing(fuse_req_t request, size_t size, off_t offset, fuse_file_info* file, bool plus)
{
    Context& ctx = context(request);
    auto* listing = reinterpret_cast<DirectoryListing*>(file->fh);
    if ((offset == 0 || !listing->read) && !readListing(ctx, *listing)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    QByteArray name;
    for (size_t n = size_t(offset); n < listing->size(); ++n) {
        fuse_entry_param entry;
        if (n < 2) {
            name = n == 0 ? QByteArrayLiteral(".") : QByteArrayLiteral("..");
            entry = listing->self;
        } else {
            const ReplicaItem& child = listing->children[n - 2];
            name = child.localName.toUtf8();
            if (plus) {
                entry = entryOf(ctx, child, listing->inodes[n - 2]);
            } else {
                // A plain entry carries only the inode and the type.
                entry = {};
                entry.attr.st_ino = listing->inodes[n - 2];
                entry.attr.st_mode = typeBits(child.kind);
            }
        }
        const size_t room = size - used;
        const size_t length = plus
            ? fuse_add_direntry_plus(request, buffer.data() + used, room, name.constData(), &entry, off_t(n + 1))
            : fuse_add_direntry(request, buffer.data() + used, room, name.constData(), &entry.attr, off_t(n + 1));
        if (length > room)
            break;
        used += length;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

} // namespace

void opReaddir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file)
{
    replyListing(request, size, offset, file, false);
}

void opReaddirplus(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file)
{
    replyListing(request, size, offset, file, true);
}

void opReleasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file)
{
    std::shared_ptr<DirectoryListing> listing(reinterpret_cast<DirectoryListing*>(file->fh));
    {
        std::lock_guard lock(context(request).handlesMutex);
        context(request).listings.erase(listing.get());
    }
    fuse_reply_err(request, 0);
    // A large folder's copy takes about a millisecond to free: not on the
    // thread that reads the next request (a walk's next opendir).
    foundation::globalQueue(foundation::QualityOfService::Background).post([listing = std::move(listing)] {});
}

} // namespace tessra::fileprovider::fuse
