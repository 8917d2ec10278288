#pragma once

#include <tessra/fileprovider/Identifiers.h>
#include <tessra/fileprovider/ItemFields.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>

#include <QHash>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tessra::fileprovider {

enum class ReplicaKind : int { File = 0, Folder = 1, Symlink = 2 };

// One item as the replica keeps it. `filename` is the service's name,
// `localName` the one the local tree shows. The contents of a materialised
// or dirty file live in the domain's files folder under `contentFile`.
struct ReplicaItem {
    ItemIdentifier identifier;
    ItemIdentifier parent;
    QString filename;
    QString localName;
    ReplicaKind kind = ReplicaKind::File;
    std::int64_t size = 0;
    ItemVersion version;
    ItemCapabilities capabilities;
    std::int64_t modified = 0; // milliseconds since 1970
    QString symlinkTarget;
    QString contentFile;
    // What the desktop reads as extended attributes ("user." names).
    QMap<QString, QByteArray> attributes;
    bool materialised = false;
    bool dirty = false;     // local bytes the service has not taken yet
    bool localOnly = false; // the service answered without an item: shown, flagged, never sent
    bool listed = false;    // a folder whose children have been listed
    bool deleting = false;  // a deletion waits for its answer; hidden meanwhile
    // What programs set that the service does not keep: permission bits,
    // and a modification time kept until the service's contents change
    // (from the content version it was set on).
    std::optional<int> localMode;
    std::optional<std::int64_t> localModified; // nanoseconds since 1970
    QByteArray localModifiedVersion;
    bool isFolder() const { return kind == ReplicaKind::Folder; }
};

// An item's texts in UTF-8, as its row binds them: made on the caller's
// thread before its lock, so that the write converts nothing.
struct EncodedItem {
    QByteArray identifier;
    QByteArray parent;
    QByteArray filename;
    QByteArray localName;
    QByteArray symlinkTarget;
    QByteArray contentFile;
    QByteArray attributes;
};

enum class ChangeKind : int { Create = 0, Modify = 1, Delete = 2 };

// A local change not yet answered by the extension.
struct PendingChange {
    std::int64_t id = 0;
    ItemIdentifier identifier;
    ChangeKind kind = ChangeKind::Modify;
    ItemFields fields;
};

// The replica's database: SQLite in WAL mode, one transaction per change.
// Not thread-safe: its owner serialises the calls (its checkpoints run on a
// thread of their own).
class StoreChildTimes;

class ReplicaStore {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.fileprovider.replica");
    enum class ErrorCode : qint64 { CannotOpen = 1, Corrupt = 2, Statement = 3 };

    // Opens (or makes) the database; a file that is not a sound replica
    // answers Corrupt, so that the caller can set it aside.
    static foundation::Result<std::unique_ptr<ReplicaStore>> open(const QString& path);
    ~ReplicaStore();
    ReplicaStore(const ReplicaStore&) = delete;
    ReplicaStore& operator=(const ReplicaStore&) = delete;

    // Runs `work` in one transaction: committed when it returns true and
    // every statement succeeded, else rolled back. Called inside another
    // transaction, only `work`'s own statements are rolled back on failure,
    // and everything is committed with the outer one.
    // `Later`: work whose loss in a crash a caller can make good (it keeps
    // what it needs elsewhere) is left uncommitted; every later call sees
    // it, and the next transaction or write commits it with its own (a
    // failure of that one rolls back only its own part), as does
    // commitWaiting() and closing the store.
    enum class Commit { Now, Later };
    foundation::Result<void> transaction(const std::function<bool()>& work, Commit commit = Commit::Now);
    // Commits what a transaction left for later; false when that failed
    // (it is then rolled back).
    bool commitWaiting();
    bool hasWaiting() const { return waiting_; }
    // Whether waiting work was rolled back since the last call (its commit
    // failed): true once.
    bool takeLostWaiting() { return std::exchange(lostWaiting_, false); }

    bool putItem(const ReplicaItem& item);
    // The same, from a caller that has just read the row in this transaction
    // (`before`, none when there is none): the observer hears it without a second read.
    bool putItem(const ReplicaItem& item, const std::optional<ReplicaItem>& before);
    // The same for an item whose row `before` is, as read in this
    // transaction: only the columns that changed are written.
    bool updateItem(const ReplicaItem& item, const ReplicaItem& before);
    // Adds `item`'s row unless a row holds its identifier or an item of its
    // folder holds its local name (deletions waiting included): false, with
    // nothing written, when either is taken; none when a statement failed.
    // `encoded` is encode(item), made ahead.
    std::optional<bool> addIfNewAndFree(const ReplicaItem& item, const EncodedItem& encoded);
    std::optional<bool> addIfNewAndFree(const ReplicaItem& item) { return addIfNewAndFree(item, encode(item)); }
    // Whether no item of `parent` holds each name (in UTF-8, none holding a
    // NUL; deletions waiting included), in one statement.
    std::optional<std::vector<bool>> freeNames(const ItemIdentifier& parent, const std::vector<QByteArray>& localNames) const;
    // Adds the rows of items under names freeNames found free in this
    // transaction (`encoded[n]` is encode(*items[n])), several per statement,
    // in order, until one whose identifier a row holds: the number added,
    // the rows of that item's statement not among them (nothing of it is
    // written); none when a statement failed otherwise.
    static constexpr int newItemsPerStatement = 32;
    std::optional<std::size_t> addNewItems(const std::vector<const ReplicaItem*>& items, const std::vector<const EncodedItem*>& encoded);
    // The item's texts as its row holds them; on any thread.
    static EncodedItem encode(const ReplicaItem& item);
    // Counts the writes of item rows (stored, added, removed, renamed): a
    // caller can tell whether what it read of them still holds.
    std::uint64_t itemWrites() const { return itemWrites_; }
    bool removeItem(const ItemIdentifier& identifier);
    // Told of every item stored or removed, with what it was before; runs in
    // the caller's statement, so it must not call the store.
    using ItemObserver = std::function<void(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after)>;
    void setItemObserver(ItemObserver observer) { observer_ = std::move(observer); }
    // Gives an item (and its children, pending changes) a new identifier.
    bool renameIdentifier(const ItemIdentifier& from, const ItemIdentifier& to);
    std::optional<ReplicaItem> item(const ItemIdentifier& identifier) const;
    std::vector<ReplicaItem> children(const ItemIdentifier& parent) const;
    // The children's identifiers alone, for who need no more of them.
    std::vector<ItemIdentifier> childIdentifiers(const ItemIdentifier& parent) const;
    bool hasChildren(const ItemIdentifier& parent) const;
    // The newest modification time below the folder, through the folders
    // without one of their own (0: none). Read again once the items changed,
    // but at most once per newestKeptFor, or twenty times as long as the read
    // took: the kernel asks each second while a fill writes rows. Each
    // folder's children are read once and then kept as rows are added.
    std::int64_t newestChildModified(const ItemIdentifier& parent) const;
    static constexpr std::chrono::milliseconds newestKeptFor { 1000 };
    // Files whose clean copy is here (materialised, not dirty).
    std::vector<ReplicaItem> cleanCopies() const;
    // Files and links with bytes the service has not taken: only those rows
    // are read, so a replica of a million items is not held in memory to find them.
    std::vector<ReplicaItem> dirtyFiles() const;
    // Whether a row names `contentFile` as its copies' (a scan of every row:
    // for the few folders a start finds without a dirty item).
    bool holdsContentFile(const QString& contentFile) const;
    // The child shown under `localName` (a deletion waiting for its answer
    // hides one), through the (parent, local name) index.
    std::optional<ReplicaItem> visibleChildNamed(const ItemIdentifier& parent, const QString& localName) const;
    // The child under `localName` whose deletion waits for its answer.
    std::optional<ReplicaItem> hiddenChildNamed(const ItemIdentifier& parent, const QString& localName) const;
    // Whether an item other than `except` shows `localName` in the folder.
    // One whose deletion waits for its answer holds no name: a file moved
    // over it takes the name, and the answers must leave it there.
    bool isNameTaken(const ItemIdentifier& parent, const QString& localName, const ItemIdentifier& except) const;
    std::vector<ReplicaItem> allItems() const;

    std::optional<SyncAnchor> anchor() const;
    bool setAnchor(const SyncAnchor& anchor);

    // The new change's id, 0 on failure.
    std::int64_t addChange(const PendingChange& change);
    bool updateChange(const PendingChange& change);
    bool removeChange(std::int64_t id);
    // In order; the first `limit` of them when it is positive, from the
    // first after the change `after`.
    std::vector<PendingChange> changes(int limit = 0, std::int64_t after = 0) const;
    // The item's changes in order.
    std::vector<PendingChange> changesFor(const ItemIdentifier& identifier) const;
    std::optional<PendingChange> change(std::int64_t id) const;

    // Checkpoints (the log copied into the database, with a sync of both)
    // run on a thread and connection of their own each time the log has
    // grown by quietCheckpointPages, so that no commit waits on the disk; a
    // commit checkpoints by itself only once the log is far longer.
    static constexpr int quietCheckpointPages = 1000;
    static constexpr int checkpointLimitPages = 32768;

    // The last statement's failure, for the caller's error.
    const QString& lastError() const { return lastError_; }

private:
    class Statement;
    class StatementCache;
    explicit ReplicaStore(sqlite3* database);
    bool exec(const char* sql);
    // `offset`: the parameters before the item's (of the rows before it).
    static void bindItem(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int offset = 0);
    // The first ten columns, which every row binds.
    static Statement& bindLeadingColumns(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int o);
    // A plain new item's row (`addNewItems`): only the columns that vary.
    static void bindPlainNew(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int offset);
    // One item written by `sql` (its conditional insert or its upsert), and
    // the observer told if a row was written; none when the statement failed.
    std::optional<bool> writeItem(
        const char* sql, const ReplicaItem& item, const EncodedItem& encoded, const std::optional<ReplicaItem>& before);
    // A statement without parameters, prepared once.
    bool run(const char* sql);

    class Checkpointer;
    // A row about to be written over or removed: its folder's times are forgotten.
    void forgetChildTimesOf(const ItemIdentifier& identifier);
    static int logCommitted(void* store, sqlite3* database, const char* name, int pages);
    // The child under `localName` that a deletion waiting for its answer hides, or the one shown.
    std::optional<ReplicaItem> childNamed(const ItemIdentifier& parent, const QString& localName, bool hidden) const;

    sqlite3* database_;
    std::unique_ptr<StatementCache> statements_; // prepared once, reused
    std::unique_ptr<Checkpointer> checkpointer_; // none for a database in memory
    ItemObserver observer_;
    std::uint64_t itemWrites_ = 0;
    struct Newest {
        std::int64_t modified = 0;
        std::uint64_t writes = 0; // itemWrites_ when it was read
        foundation::Clock::TimePoint until; // kept while items change
    };
    mutable std::unordered_map<QString, Newest> newest_; // by folder
    std::unique_ptr<StoreChildTimes> childTimes_; // what newest_ is read from
    std::unordered_map<std::uint32_t, std::string> updates_; // updateItem's statements, by the columns they set
    int depth_ = 0;           // transaction() calls running
    bool waiting_ = false;    // a transaction is open with work committed later
    bool lostWaiting_ = false;
    // A write outside transaction(): commits the waiting work with it.
    class OwnWrite;
    // COMMIT, or a rollback of everything when it fails.
    bool commitOrRollBack();
    mutable QString lastError_;
};

} // namespace tessra::fileprovider
