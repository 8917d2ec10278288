#pragma once

#include <tessra/fileprovider_replica/ReplicaStore.h>

#include <QString>

#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::fileprovider {

// Inode numbers for identifiers, for as long as the mount lives; an item
// keeps its number when it gets its service identifier. Inodes are handed
// out in order from the root's and never reused, so an inode's identifier
// is an index; an identifier's inode is found in an open-addressed table of
// (hash, inode) that compares the text only when the hashes match (each
// listing and each item the replica stores asks it).
class InodeTable {
public:
    InodeTable()
    {
        byInode_.resize(FUSE_ROOT_ID); // the root is the first handed out
        answeredAbout_.resize(FUSE_ROOT_ID);
        slots_.resize(1024);
        insertLocked(ItemIdentifier::rootContainer().text());
    }
    fuse_ino_t inodeFor(const ItemIdentifier& identifier)
    {
        std::lock_guard lock(mutex_);
        return insertLocked(identifier.text());
    }
    // The inodes of a folder's children, in one hold of the lock.
    std::vector<fuse_ino_t> inodesFor(const std::vector<ReplicaItem>& items)
    {
        std::vector<fuse_ino_t> inodes;
        inodes.reserve(items.size());
        std::lock_guard lock(mutex_);
        for (const ReplicaItem& item : items)
            inodes.push_back(insertLocked(item.identifier.text()));
        return inodes;
    }
    // The inode the kernel may know for the identifier (none is made).
    std::optional<fuse_ino_t> find(const ItemIdentifier& identifier) const
    {
        std::lock_guard lock(mutex_);
        const Slot& slot = slots_[slotOf(identifier.text(), qHash(identifier.text()))];
        if (slot.inode == 0)
            return std::nullopt;
        return slot.inode;
    }
    // Set before the mount reads what it answers the kernel about a name in
    // the folder (a look-up found or missing, a listing, an entry made or
    // moved there), and never cleared: the kernel may keep that answer for
    // as long as the mount lives.
    void answeringAboutNamesIn(fuse_ino_t folder)
    {
        std::lock_guard lock(mutex_);
        if (folder < answeredAbout_.size())
            answeredAbout_[folder] = true;
    }
    // Whether the kernel may hold anything about the folder's names: no
    // notice of a new name is owed to a folder it was never answered about.
    bool answeredAboutNamesIn(fuse_ino_t folder) const
    {
        std::lock_guard lock(mutex_);
        return folder < answeredAbout_.size() && answeredAbout_[folder];
    }
    std::optional<ItemIdentifier> identifier(fuse_ino_t inode) const
    {
        std::lock_guard lock(mutex_);
        if (inode >= byInode_.size() || byInode_[inode].isNull())
            return std::nullopt;
        return ItemIdentifier(byInode_[inode]);
    }
    void rename(const ItemIdentifier& from, const ItemIdentifier& to)
    {
        std::lock_guard lock(mutex_);
        const std::size_t at = slotOf(from.text(), qHash(from.text()));
        const fuse_ino_t inode = slots_[at].inode;
        if (inode == 0)
            return;
        eraseLocked(at);
        // The new identifier may have had an inode of its own: it names this one now.
        const std::size_t hash = qHash(to.text());
        if (const std::size_t taken = slotOf(to.text(), hash); slots_[taken].inode != 0)
            eraseLocked(taken);
        growIfFull();
        slots_[slotOf(to.text(), hash)] = Slot { hash, inode };
        ++used_;
        byInode_[inode] = to.text();
    }

private:
    struct Slot {
        std::size_t hash = 0;
        fuse_ino_t inode = 0; // 0: empty
    };

    // The slot holding `text`, or the empty one where it would go.
    std::size_t slotOf(const QString& text, std::size_t hash) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.inode == 0 || (slot.hash == hash && byInode_[slot.inode] == text))
                return at;
        }
    }
    fuse_ino_t insertLocked(const QString& text)
    {
        const std::size_t hash = qHash(text);
        std::size_t at = slotOf(text, hash);
        if (slots_[at].inode != 0)
            return slots_[at].inode;
        if (growIfFull())
            at = slotOf(text, hash);
        const fuse_ino_t inode = byInode_.size();
        byInode_.push_back(text);
        answeredAbout_.push_back(false);
        slots_[at] = Slot { hash, inode };
        ++used_;
        return inode;
    }
    // At most half full, so that a probe stays short.
    bool growIfFull()
    {
        if ((used_ + 1) * 2 <= slots_.size())
            return false;
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.inode == 0)
                continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].inode != 0)
                at = (at + 1) & mask;
            slots_[at] = slot;
        }
        return true;
    }
    // Linear probing's deletion: the slots after the hole that may not
    // stay past it move back into it.
    void eraseLocked(std::size_t at)
    {
        const std::size_t mask = slots_.size() - 1;
        slots_[at] = Slot {};
        --used_;
        std::size_t hole = at;
        for (std::size_t next = (at + 1) & mask; slots_[next].inode != 0; next = (next + 1) & mask) {
            const std::size_t home = slots_[next].hash & mask;
            const bool staysPast = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (staysPast)
                continue;
            slots_[hole] = slots_[next];
            slots_[next] = Slot {};
            hole = next;
        }
    }

    mutable std::mutex mutex_;
    std::vector<Slot> slots_; // a power of two in size
    std::size_t used_ = 0;
    std::vector<QString> byInode_;
    std::vector<bool> answeredAbout_; // by inode
};

} // namespace tessra::fileprovider
