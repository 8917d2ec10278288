#pragma once

#include "tessra/fileprovider_replica/ReplicaStore.h"
#include "tessra/fileprovider_replica/SyncEngine.h"

#include <QString>

#include <cerrno>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tessra::fileprovider {

class DirtyFolders;

namespace contentcache {

// A clean copy as eviction sees it.
struct CleanCopy {
    QString identifier;
    std::int64_t size = 0;
    std::uint64_t lastUsed = 0; // 0: never asked for in this run
    bool open = false;          // a reader or writer has it open
};

// The copies (their indexes in `copies`) that go, least recently used first,
// until the rest fit in `limit`; the most recently used one stays whatever
// its size, and so does one that is open.
std::vector<std::size_t> copiesToEvict(const std::vector<CleanCopy>& copies, std::int64_t limit);

} // namespace contentcache

// The local copies of one domain's files: clean copies in "files/", dirty
// ones in "dirty/<file>/<name>", who has one open, which dirty copy is also
// the snapshot being sent, and eviction of clean copies past the limit.
// Items' rows stay the store's: the cache marks them dirty or clean, the
// caller stores them.
//
// Not thread-safe: every call is made under the engine's lock, but
// takeEmptiedFolders' folders are removed once it is let go (removeFolders).
class ContentCache {
public:
    // `store`: the engine's, which a removal of the domain's data replaces.
    ContentCache(QString domainFolder, std::int64_t limit, const std::unique_ptr<ReplicaStore>& store,
        std::shared_ptr<DirtyFolders> dirtyFolders);
    ~ContentCache();
    ContentCache(const ContentCache&) = delete;
    ContentCache& operator=(const ContentCache&) = delete;

    static QString filesFolderOf(const QString& domainFolder) { return domainFolder + QStringLiteral("/files"); }
    QString filesFolder() const { return filesFolderOf(folder_); }
    QString cleanPath(const ReplicaItem& item) const;
    QString dirtyFolder(const ReplicaItem& item) const;
    // The file in the item's dirty folder (mostly under the item's name).
    QString dirtyPath(const ReplicaItem& item) const;
    // `work` on the dirty copy: at the item's name first, where it mostly
    // is, and only when it is not there at the path dirtyPath finds. Gives
    // the last path tried.
    template <class Work> QString onDirtyCopy(const ReplicaItem& item, Work&& work, bool& done) const
    {
        const QString named = dirtyFolder(item) + u'/' + item.localName;
        done = work(named);
        if (done || errno != ENOENT)
            return named;
        const QString found = dirtyPath(item);
        done = work(found);
        return found;
    }
    // The dirty copy, else the clean one.
    QString contentPath(const ReplicaItem& item) const;
    // The size of the local bytes (0 when there are none).
    qint64 contentSize(const ReplicaItem& item) const;
    // Folders made ahead for new files, and spares.
    DirtyFolders& dirtyFolders() { return *dirtyFolders_; }

    // A fetch's file becomes the item's clean copy (unless it was written
    // meanwhile); the clean copies past the limit go.
    foundation::Result<QString> keepFetched(const ItemIdentifier& identifier, const FetchedContents& fetched);
    // The clean copy goes; a dirty one never.
    foundation::Result<void> evict(const ItemIdentifier& identifier);
    void noteUsed(const ItemIdentifier& identifier);

    void beginReading(const ItemIdentifier& identifier);
    void endReading(const ItemIdentifier& identifier);
    void beginWriting(const ItemIdentifier& identifier) { ++writers_[identifier.text()]; }
    // Whether that was the last writer.
    bool endWriting(const ItemIdentifier& identifier);
    bool isBeingWritten(const ItemIdentifier& identifier) const { return writers_.count(identifier.text()) != 0; }
    // The item has another identifier: its writers write under that one.
    void moveWriters(const ItemIdentifier& from, const ItemIdentifier& to);

    // The dirty copy is also the snapshot being sent (a hard link): a
    // writer must not write into it.
    void noteShared(const ItemIdentifier& identifier) { sharedCopies_.insert(identifier.text()); }
    void forgetShared(const QString& identifier) { sharedCopies_.erase(identifier); }
    // The entry that names the item, noted under the identifier it had
    // then; `current` maps one to the item's identifier now.
    std::optional<QString> sharedCopyOf(const ItemIdentifier& identifier,
        const std::function<ItemIdentifier(const ItemIdentifier&)>& current) const;

    // The dirty copy, made from the clean one (or empty) on first use.
    bool makeDirty(ReplicaItem& item);
    // The clean copy takes the dirty bytes as a second name; the dirty name
    // goes only in settleCleaned, once the replica has committed the item as
    // clean (a kill before then finds the dirty copy where it was).
    bool makeClean(ReplicaItem& item);
    // After the commit of what makeClean prepared: the dirty names go; after
    // a rollback they stay (the item is still dirty there).
    void settleCleaned(bool committed);
    // What makeClean prepared since (a mark) was rolled back.
    std::size_t cleanedMark() const { return cleaned_.size(); }
    void rolledBackTo(std::size_t mark) { cleaned_.resize(mark); }
    // Runs `make` (which sets errno on failure) with the item's dirty folder there.
    bool inDirtyFolder(const ReplicaItem& item, const std::function<bool()>& make);
    // The dirty folders makeClean emptied past the spares kept, for
    // removeFolders once the engine's lock is let go.
    std::vector<QString> takeEmptiedFolders();
    static void removeFolders(const std::vector<QString>& folders);

private:
    void evictPastLimit();

    const QString folder_;
    const std::int64_t limit_;
    const std::unique_ptr<ReplicaStore>& store_;
    std::shared_ptr<DirtyFolders> dirtyFolders_;
    std::map<QString, int> writers_;            // open writers per identifier
    std::map<QString, int> readers_;            // open readers per identifier
    std::map<QString, std::uint64_t> lastUsed_; // per identifier: when its local copy was last asked for
    std::uint64_t uses_ = 0;
    std::set<QString> sharedCopies_;
    struct Cleaned {
        QString dirtyPath;
        QString folder;
    };
    std::vector<Cleaned> cleaned_;        // made clean, not yet committed
    std::vector<QString> emptiedFolders_; // removed once the lock is let go
};

} // namespace tessra::fileprovider
