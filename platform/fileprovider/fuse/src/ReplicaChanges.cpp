#include "ReplicaChanges.h"

#include "FileHandles.h"

#include <string>

namespace tessra::fileprovider::fuse {

namespace {

bool showsDifferently(const ReplicaItem& before, const ReplicaItem& after)
{
    return before.kind != after.kind || before.size != after.size || before.modified != after.modified
        || before.capabilities.toInt() != after.capabilities.toInt() || before.localOnly != after.localOnly
        || before.dirty != after.dirty || before.materialised != after.materialised
        || before.symlinkTarget != after.symlinkTarget || before.attributes != after.attributes
        || before.version.contentVersion != after.version.contentVersion || before.localMode != after.localMode
        || before.localModified != after.localModified;
}

} // namespace

// Set while a request makes or renames an item the kernel asked for, or sets
// attributes it answers with: the kernel keeps those itself.
thread_local bool kernelMakesIt = false;
thread_local fuse_ino_t kernelTakesAttributesOf = 0;
thread_local int attributeNoticesAtOnce = 0;

// What the kernel (and the mount) may cache of an item the replica has just changed.
void forgetInKernel(Context& ctx, const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after)
{
    // A folder whose names change loses the listing the kernel keeps of it.
    const auto listingChanged = [&ctx](const ItemIdentifier& folder) {
        if (const auto inode = ctx.inodes.find(folder))
            ctx.notifier.post({ *inode, {}, true });
    };
    // A name that appears loses the kernel's cached "no such name" and the
    // folder's listing, unless the kernel made the entry itself or was never
    // answered about a name there (a folder's first listing, mostly: read
    // ahead of a walk, it owes no notice per name).
    const auto appeared = [&ctx](const ReplicaItem& item) {
        const auto folder = ctx.inodes.find(item.parent);
        if (!folder)
            return;
        ctx.madeFolders.stored(*folder, item.localName);
        // Read after the row is stored and the name kept, all under the
        // engine's lock: a request that sets the flag after this read reads
        // the replica after this write.
        if (!kernelMakesIt && ctx.inodes.answeredAboutNamesIn(*folder)) {
            ctx.notifier.post({ *folder, item.localName.toStdString(), false });
            ctx.notifier.post({ *folder, {}, true });
        }
    };
    if (!before) {
        if (after && !after->deleting)
            appeared(*after);
        return;
    }
    if (after && !after->deleting && (before->deleting || before->parent != after->parent || before->localName != after->localName))
        appeared(*after);
    if (const auto inode = ctx.inodes.find(before->identifier))
        ctx.items.drop(*inode);
    if (after && after->identifier != before->identifier) {
        if (const auto inode = ctx.inodes.find(after->identifier))
            ctx.items.drop(*inode);
    }
    const bool gone = !after || after->deleting || after->parent != before->parent || after->localName != before->localName;
    if (gone) {
        if (const auto parent = ctx.inodes.find(before->parent))
            ctx.notifier.post({ *parent, before->localName.toStdString(), false });
        listingChanged(before->parent);
        if (after && !after->deleting && after->parent != before->parent)
            listingChanged(after->parent);
    } else if (before->deleting) {
        listingChanged(after->parent); // a refused deletion: it is back
    }
    if (!after || showsDifferently(*before, *after)) {
        if (const auto inode = ctx.inodes.find(before->identifier)) {
            const bool contents = !after || after->version.contentVersion != before->version.contentVersion
                || after->dirty != before->dirty || after->materialised != before->materialised;
            if (contents)
                ctx.notifier.post({ *inode, {}, true });
            else if (*inode != kernelTakesAttributesOf && attributeNoticesAtOnce > 0) {
                --attributeNoticesAtOnce;
                ctx.notifier.dropAttributesNow(*inode);
            } else if (*inode != kernelTakesAttributesOf)
                ctx.notifier.post({ *inode, {}, false });
            // Another version's bytes are to come: what is open reads the older ones.
            if (after && after->version.contentVersion != before->version.contentVersion && !after->materialised)
                markOlderReaders(ctx, *inode);
        }
    }
}

} // namespace tessra::fileprovider::fuse
