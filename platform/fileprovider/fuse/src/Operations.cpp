/*
 * Answers the kernel's requests on names, attributes, links, extended attributes and free space
 * out of the engine's replica, and builds the table through which libfuse calls them. A handler
 * turns inode numbers into item identifiers through the mount's shared context, has a folder
 * listed before it trusts the replica about the names in it, then asks or changes the engine and
 * answers. A handler must answer its request once on each path, so helpers that take the request
 * may have answered it by the time they report failure. Changes made here come back through
 * forgetInKernel, which reads thread-local flags set around the engine calls to tell which notices
 * the kernel does not need.
 */
#include "Operations.h"

#include "Attributes.h"
#include "DirectoryListing.h"
#include "ErrnoMapping.h"
#include "FileHandles.h"
#include "MountContext.h"
#include "ReplicaChanges.h"
#include "Requests.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessra::fileprovider::fuse {

namespace {

// ---- Operations

void opLookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    Context& ctx = context(request);
    // A true result means the request has been answered already: a second answer here would use a
    // request that libfuse has freed.
    if (nameTooLong(request, name))
        return;
    const auto folder = ctx.inodes.identifier(parent);
    if (!folder || isTrashName(parent, name)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // Marked before what the answer is read from (the names kept, the
    // replica); a look-up waiting for the listing marks it only after.
    ctx.inodes.answeringAboutNamesIn(parent);
    // True only for folders in madeFolders; for others it means "not known" and the replica is
    // asked. Example: a copier makes folder d, so made() starts an empty set for it. The look-up
    // of d/x ends here without the engine. Once x is made, stored() has put it in the set and the
    // next look-up goes on to childNamed.
    if (ctx.madeFolders.neverStored(parent, name)) {
        replyMissing(request);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, parent, *folder); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    // The mark has to come before childNamed reads. A name stored before the read is found by it,
    // and one stored later finds the mark set, so forgetInKernel posts a notice for it. With the
    // mark after the read, a name stored in between would get no notice and the kernel could go on
    // believing it is missing.
    ctx.inodes.answeringAboutNamesIn(parent);
    const auto child = ctx.engine->childNamed(*folder, QString::fromUtf8(name));
    if (!child) {
        replyMissing(request);
        return;
    }
    replyEntry(request, ctx, *child);
}

void opGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat st = attributesOf(ctx, *item);
    fuse_reply_attr(request, &st, attributeTimeoutOf(*item));
}

// Applies the changes asked for in a fixed order: owner check, mode, size, time. The time comes
// last because cutting a file changes its modification time, which would otherwise replace the one
// asked for. A request that sets nothing handled here, such as the access time alone, is answered
// with the attributes as they are.
void opSetattr(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int toSet, fuse_file_info* file)
{
    Context& ctx = context(request);
    auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // Lives until the handler returns, so it covers each engine call below. The flag is per
    // thread: it holds back the attribute notice for this inode only for changes reported on this
    // thread, and notices about contents still go out.
    const AnsweringAttributes answering(inode);
    // The owner is this user's; a change to it is refused, a no-op (rsync -a as root) is not.
    if (((toSet & FUSE_SET_ATTR_UID) && attributes->st_uid != ::getuid())
        || ((toSet & FUSE_SET_ATTR_GID) && attributes->st_gid != ::getgid())) {
        fuse_reply_err(request, EPERM);
        return;
    }
    // Bits it has already (a copier's temporary made 0600, then set to 0600): nothing to store.
    const bool modeChanges = (toSet & FUSE_SET_ATTR_MODE) && mode_t(attributes->st_mode & 0777) != permissionsOf(*item);
    // Only the nine permission bits take part: an st_mode of 0100644 is compared and stored as
    // 0644, without its file type bits.
    if (modeChanges) {
        if (const auto moded = ctx.engine->setMode(item->identifier, int(attributes->st_mode & 0777)); !moded.ok()) {
            fuse_reply_err(request, errnoFor(ctx, moded.error()));
            return;
        }
    }
    if (toSet & FUSE_SET_ATTR_SIZE) {
        if (item->kind != ReplicaKind::File) {
            fuse_reply_err(request, EISDIR);
            return;
        }
        // With an open handle the cut is made on its own descriptor, and only if it was opened for
        // writing. Without one (truncate(2) on a path) the replica's file is opened for writing,
        // cut and closed below.
        if (file && file->fh) {
            auto* open = reinterpret_cast<OpenFile*>(file->fh);
            if (!open->writer || ::ftruncate(open->fd, attributes->st_size) != 0) {
                fuse_reply_err(request, open->writer ? errno : EBADF);
                return;
            }
        } else {
            // A cut to a size other than 0 keeps bytes, so they must be here first: cutting a
            // 10-byte file to 4 needs its first 4. A cut to 0 needs none, and a dirty or
            // materialised item is not fetched.
            if (attributes->st_size != 0 && !item->dirty && !item->materialised) {
                const auto fetched = await<QString>(request, ctx.timeout,
                    [&](Handler<QString> done) { return ctx.engine->materialise(item->identifier, std::move(done)); });
                if (!fetched.ok()) {
                    fuse_reply_err(request, errnoFor(ctx, fetched.error()));
                    return;
                }
            }
            const auto path = ctx.engine->openForWriting(item->identifier);
            if (!path.ok()) {
                fuse_reply_err(request, errnoFor(ctx, path.error()));
                return;
            }
            if (::truncate(QFile::encodeName(path.value()).constData(), attributes->st_size) != 0) {
                fuse_reply_err(request, errno);
                return;
            }
            // Ends what openForWriting began. The answer waits for it, as the item read again
            // below must show the new size.
            if (const auto closed = ctx.engine->closeWritten(item->identifier); !closed.ok()) {
                fuse_reply_err(request, errnoFor(ctx, closed.error()));
                return;
            }
        }
    }
    if (toSet & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) {
        timespec when = attributes->st_mtim;
        if (toSet & FUSE_SET_ATTR_MTIME_NOW)
            ::clock_gettime(CLOCK_REALTIME, &when);
        // Seconds and nanoseconds become one count of nanoseconds: 12 s and 5 ns give
        // 12'000'000'005.
        const std::int64_t ns = std::int64_t(when.tv_sec) * 1'000'000'000 + when.tv_nsec;
        if (const auto dated = ctx.engine->setModificationTime(item->identifier, ns); !dated.ok()) {
            fuse_reply_err(request, errnoFor(ctx, dated.error()));
            return;
        }
    }
    // Read again only when something was stored (rsync -a as root sets the owner it has).
    if (modeChanges || (toSet & (FUSE_SET_ATTR_SIZE | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)))
        item = itemOf(ctx, inode);
    // The item can be gone by now, as it may have been read a second time after the changes.
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat st = attributesOf(ctx, *item);
    fuse_reply_attr(request, &st, attributeTimeoutOf(*item));
}

void opReadlink(fuse_req_t request, fuse_ino_t inode)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item || item->kind != ReplicaKind::Symlink) {
        fuse_reply_err(request, item ? EINVAL : ENOENT);
        return;
    }
    // The converted bytes are a temporary that lives until the call returns, long enough for the
    // answer to be sent from it.
    fuse_reply_readlink(request, item->symlinkTarget.toUtf8().constData());
}

// The common path of mkdir, symlink and create. A null file means make only, and the kernel gets
// an entry; otherwise the new file is also opened, and the answer carries the entry and the handle
// together. The mode the kernel asks for is not passed on by the callers.
void makeItem(fuse_req_t request, fuse_ino_t parent, const char* name, ReplicaKind kind, const QString& target,
    fuse_file_info* file)
{
    Context& ctx = context(request);
    if (nameTooLong(request, name))
        return;
    const auto folder = ctx.inodes.identifier(parent);
    if (!folder) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (isTrashName(parent, name)) {
        // No trash here: file managers then offer deletion, which moves items to the service's trash.
        fuse_reply_err(request, EPERM);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, parent, *folder); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    ctx.inodes.answeringAboutNamesIn(parent);
    // A parent with no item to read is let through, and so is the root whatever its capabilities
    // say; the engine then decides.
    if (const auto parentItem = itemOf(ctx, parent);
        parentItem && !parentItem->capabilities.testFlag(ItemCapability::Writing) && *folder != ItemIdentifier::rootContainer()) {
        fuse_reply_err(request, EACCES);
        return;
    }
    // The new item is kept as made, unless the replica changes it meanwhile.
    const std::uint64_t seen = ctx.items.generation();
    if (!file) {
        const auto created = [&] {
            // Kept to the engine call alone. While it is set, forgetInKernel posts no notice for
            // the name that appears, since the answer itself tells the kernel. Left set longer, it
            // would also silence names stored for other reasons on this thread.
            const MakingInKernel making;
            return ctx.engine->createItem(*folder, QString::fromUtf8(name), kind, target);
        }();
        // createItem gives only an identifier, so the item is read back for the answer. If it
        // cannot be read although it was made, the caller gets EIO.
        const auto item = created.ok() ? ctx.engine->item(created.value()) : std::nullopt;
        if (!item) {
            fuse_reply_err(request, created.ok() ? EIO : errnoFor(ctx, created.error()));
            return;
        }
        const fuse_ino_t inode = ctx.inodes.inodeFor(item->identifier);
        ctx.items.keep(inode, *item, seen);
        // Nothing can be in it before the kernel hears of it.
        if (item->isFolder())
            ctx.madeFolders.made(inode);
        replyEntry(request, ctx, *item);
        return;
    }
    // Made and opened in one go: a copier's every file comes this way.
    auto created = [&] {
        const MakingInKernel making;
        return ctx.engine->createFileForWriting(*folder, QString::fromUtf8(name));
    }();
    if (!created.ok()) {
        fuse_reply_err(request, errnoFor(ctx, created.error()));
        return;
    }
    const ReplicaItem& item = created.value().item;
    const fuse_ino_t inode = ctx.inodes.inodeFor(item.identifier);
    ctx.items.keep(inode, item, seen);
    // The kernel hands this number back with later requests on the file, and opSetattr casts it to
    // OpenFile again. It has to be set before the answer, which carries it to the kernel. The flag
    // true marks a writer, without which a cut through the handle is refused with EBADF.
    file->fh = reinterpret_cast<uint64_t>(keep(ctx, OpenFile { created.value().fd, true, inode, {}, 0, {} }));
    fuse_entry_param entry = entryOf(ctx, item);
    fuse_reply_create(request, &entry, file);
}

void opMkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t)
{
    makeItem(request, parent, name, ReplicaKind::Folder, {}, nullptr);
}

void opCreate(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* file)
{
    makeItem(request, parent, name, ReplicaKind::File, {}, file);
}

void opSymlink(fuse_req_t request, const char* target, fuse_ino_t parent, const char* name)
{
    makeItem(request, parent, name, ReplicaKind::Symlink, QString::fromUtf8(target), nullptr);
}

// The common path of unlink and rmdir; folder tells which kind the caller expects. The checks run
// from the name to its kind, its contents and its permissions, so a full folder that may not be
// deleted answers ENOTEMPTY, not EACCES.
void removeNamed(fuse_req_t request, fuse_ino_t parent, const char* name, bool folder)
{
    Context& ctx = context(request);
    if (nameTooLong(request, name))
        return;
    const auto parentIdentifier = ctx.inodes.identifier(parent);
    if (!parentIdentifier) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, *parentIdentifier); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    ctx.inodes.answeringAboutNamesIn(parent);
    const auto item = ctx.engine->childNamed(*parentIdentifier, QString::fromUtf8(name));
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // rmdir on a file answers ENOTDIR, unlink on a folder EISDIR.
    if (folder != item->isFolder()) {
        fuse_reply_err(request, folder ? ENOTDIR : EISDIR);
        return;
    }
    if (folder) {
        // The folder itself must be listed before its children are counted: one not listed yet
        // could look empty and be removed with all it holds.
        if (const auto listed = ensureListed(request, ctx, item->identifier); !listed.ok()) {
            fuse_reply_err(request, errnoFor(ctx, listed.error()));
            return;
        }
        if (!ctx.engine->children(item->identifier).empty()) {
            fuse_reply_err(request, ENOTEMPTY);
            return;
        }
    }
    // Either capability is enough, and an item that is only local needs neither.
    if (!item->capabilities.testFlag(ItemCapability::Deleting) && !item->capabilities.testFlag(ItemCapability::Trashing)
        && !item->localOnly) {
        fuse_reply_err(request, EACCES);
        return;
    }
    const auto removed = ctx.engine->removeItem(item->identifier);
    fuse_reply_err(request, removed.ok() ? 0 : errnoFor(ctx, removed.error()));
}

// The service has no hard links: EPERM, as file systems without them answer
// (vfat). cp -a and rsync -H report the link and go on with the rest.
void opLink(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char* name)
{
    if (nameTooLong(request, name))
        return;
    fuse_reply_err(request, EPERM);
}

void opUnlink(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    removeNamed(request, parent, name, false);
}

void opRmdir(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    removeNamed(request, parent, name, true);
}

void opRename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
    unsigned int flags)
{
    Context& ctx = context(request);
    // Swapping two names is not offered; EINVAL is what rename(2) gives for a flag the file system
    // does not support.
    if (flags & RENAME_EXCHANGE) {
        fuse_reply_err(request, EINVAL);
        return;
    }
    // The second name is checked only if the first one passed, so two names that are too long
    // still get one answer.
    if (nameTooLong(request, name) || nameTooLong(request, newName))
        return;
    const auto from = ctx.inodes.identifier(parent);
    const auto to = ctx.inodes.identifier(newParent);
    if (!from || !to) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (isTrashName(newParent, newName)) {
        fuse_reply_err(request, EPERM);
        return;
    }
    // Mostly one folder, listed and cached: no trip to the engine.
    const auto listed = [&](fuse_ino_t inode, const ItemIdentifier& folder) {
        const auto done = ensureListed(request, ctx, inode, folder);
        if (!done.ok())
            fuse_reply_err(request, errnoFor(ctx, done.error()));
        return done.ok();
    };
    // The lambda has answered when it returns false, and the second folder is then not tried. A
    // rename within one folder lists it once.
    if (!listed(parent, *from) || (newParent != parent && !listed(newParent, *to)))
        return;
    ctx.inodes.answeringAboutNamesIn(parent);
    ctx.inodes.answeringAboutNamesIn(newParent);
    const auto item = ctx.engine->childNamed(*from, QString::fromUtf8(name));
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // Finding the item itself under the new name is no replacement: it skips this block and goes
    // on to moveItem.
    if (const auto existing = ctx.engine->childNamed(*to, QString::fromUtf8(newName));
        existing && existing->identifier != item->identifier) {
        if (flags & RENAME_NOREPLACE) {
            fuse_reply_err(request, EEXIST);
            return;
        }
        if (existing->isFolder() != item->isFolder()) {
            fuse_reply_err(request, existing->isFolder() ? EISDIR : ENOTDIR);
            return;
        }
        if (existing->isFolder() && !ctx.engine->children(existing->identifier).empty()) {
            fuse_reply_err(request, ENOTEMPTY);
            return;
        }
        // New bytes saved over a file (an editor's temporary, a copier's
        // part file): one new version of that file, not a deletion and a
        // creation.
        if (item->kind == ReplicaKind::File && existing->kind == ReplicaKind::File && item->dirty) {
            // Only for a file with bytes not yet uploaded. A file that is not dirty goes on to the
            // removal and the move below.
            const auto replaced = ctx.engine->replaceItem(item->identifier, existing->identifier);
            fuse_reply_err(request, replaced.ok() ? 0 : errnoFor(ctx, replaced.error()));
            return;
        }
        // Replacing: the old item goes first, as rename(2) does at once.
        if (const auto removed = ctx.engine->removeItem(existing->identifier); !removed.ok()) {
            fuse_reply_err(request, errnoFor(ctx, removed.error()));
            return;
        }
    }
    // The kernel moves its own entry: the new name needs no invalidation.
    const auto moved = [&] {
        // Silences only the notice for the new name. The old name and the listings of the folders
        // involved are still given up, as forgetInKernel posts those without asking this flag.
        const MakingInKernel making;
        return ctx.engine->moveItem(item->identifier, *to, QString::fromUtf8(newName));
    }();
    fuse_reply_err(request, moved.ok() ? 0 : errnoFor(ctx, moved.error()));
}

void opGetxattr(fuse_req_t request, fuse_ino_t inode, const char* name, size_t size)
{
    Context& ctx = context(request);
    // Only "user." names are kept: the kernel's question before every
    // first write (security.capability) needs no item.
    if (std::strncmp(name, "user.", 5) != 0) {
        fuse_reply_err(request, ctx.inodes.identifier(inode) ? ENODATA : ENOENT);
        return;
    }
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const auto found = item->attributes.find(QString::fromUtf8(name));
    if (found == item->attributes.end()) {
        fuse_reply_err(request, ENODATA);
        return;
    }
    // Size 0 asks how long the value is. A buffer that is too small gets ERANGE and no part of the
    // value: for 20 bytes, 0 answers 20, 10 fails and 20 gets them all.
    if (size == 0)
        fuse_reply_xattr(request, size_t(found.value().size()));
    else if (size < size_t(found.value().size()))
        fuse_reply_err(request, ERANGE);
    else
        fuse_reply_buf(request, found.value().constData(), size_t(found.value().size()));
}

void opListxattr(fuse_req_t request, fuse_ino_t inode, size_t size)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    QByteArray names;
    for (auto it = item->attributes.begin(); it != item->attributes.end(); ++it) {
        // What the replica keeps for the extension alone is no attribute of the file.
        if (it.key().startsWith(QLatin1String("user.")))
            names += it.key().toUtf8() + '\0';
    }
    // The names lie one after another, each ended by a zero byte that counts: "user.a" and
    // "user.bc" take 7 + 8 = 15 bytes.
    if (size == 0)
        fuse_reply_xattr(request, size_t(names.size()));
    else if (size < size_t(names.size()))
        fuse_reply_err(request, ERANGE);
    else
        fuse_reply_buf(request, names.constData(), size_t(names.size()));
}

void opSetxattr(fuse_req_t request, fuse_ino_t, const char*, const char*, size_t, int)
{
    // ENOTSUP goes to the caller for this one call. ENOSYS would make the kernel stop sending
    // setxattr at all.
    fuse_reply_err(request, ENOTSUP);
}

// The service's space where it sets a limit, else the replica's disk (what
// the local copies can take).
void opStatfs(fuse_req_t request, fuse_ino_t)
{
    Context& ctx = context(request);
    struct statvfs st = {};
    if (::statvfs(QFile::encodeName(ctx.engine->folder()).constData(), &st) != 0) {
        fuse_reply_err(request, errno);
        return;
    }
    // Without an answer, or with a limit of 0, the disk's figures from statvfs stay.
    if (const auto space = ctx.engine->storageSpace(std::chrono::seconds(3)); space && space->limit > 0) {
        constexpr std::int64_t block = 4096;
        st.f_bsize = st.f_frsize = block;
        // The total is rounded up and the free space down, so no more is promised than there is.
        // With a limit of 10000 and 5000 used, that is 3 blocks in all and 1 free. Use above the
        // limit gives 0 rather than a negative number, which would turn into a huge unsigned one.
        st.f_blocks = fsblkcnt_t((space->limit + block - 1) / block);
        st.f_bfree = st.f_bavail = fsblkcnt_t(std::max<std::int64_t>(0, space->limit - space->used) / block);
    }
    // Set in both cases, over whatever the replica's disk reported.
    st.f_namemax = 255;
    fuse_reply_statfs(request, &st);
}

// A request is served from its start to its answer: the engine's uploads
// wait for a pause between a program's requests.
template <auto operation, class... Arguments> void served(fuse_req_t request, Arguments... arguments)
{
    // Taken before the operation runs: answering frees the request, so it cannot be asked for its
    // context afterwards. The engine itself is held by the mount's context.
    const SyncEngine& engine = *context(request).engine;
    engine.beginServing();
    {
        // Gives each request a fresh allowance of 4 attribute notices sent at once. A fifth change
        // of attributes alone within the same request goes through the notifier. The allowance is
        // back at 0 before endServing is called.
        const ServingRequest serving;
        operation(request, arguments...);
    }
    engine.endServing();
}

} // namespace

// Each entry goes through served, whose argument types are deduced from the type of the field it
// is assigned to. A handler entered directly would run without the engine knowing that a request
// is being served. Fields not set here stay null, and libfuse then answers by its own default,
// ENOSYS for most.
fuse_lowlevel_ops operations()
{
    fuse_lowlevel_ops ops = {};
    ops.lookup = served<opLookup>;
    ops.getattr = served<opGetattr>;
    ops.setattr = served<opSetattr>;
    ops.readlink = served<opReadlink>;
    ops.mkdir = served<opMkdir>;
    ops.unlink = served<opUnlink>;
    ops.link = served<opLink>;
    ops.rmdir = served<opRmdir>;
    ops.symlink = served<opSymlink>;
    ops.rename = served<opRename>;
    ops.open = served<opOpen>;
    ops.read = served<opRead>;
    ops.write = served<opWrite>;
    ops.fsync = served<opFsync>;
    ops.flush = served<opFlush>;
    ops.release = served<opRelease>;
    ops.opendir = served<opOpendir>;
    ops.readdir = served<opReaddir>;
    ops.readdirplus = served<opReaddirplus>;
    ops.releasedir = served<opReleasedir>;
    ops.statfs = served<opStatfs>;
    ops.setxattr = served<opSetxattr>;
    ops.getxattr = served<opGetxattr>;
    ops.listxattr = served<opListxattr>;
    ops.create = served<opCreate>;
    return ops;
}

} // namespace tessra::fileprovider::fuse
