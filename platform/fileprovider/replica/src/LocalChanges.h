#pragma once

#include "tessra/fileprovider_replica/ReplicaStore.h"
#include "tessra/fileprovider_replica/SyncEngine.h"

#include <tessra/foundation/Clock.h>
#include <tessra/logging/Logger.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::fileprovider {

class ChangeSchedule;
class ContentCache;

// The changes made on this computer (create, write, move, replace, times,
// modes, delete): each stored with its item in one transaction before the
// call returns, and queued as a change to send (one not yet sent takes a
// later one's fields); what each write did is counted per item, so that an
// answer knows whether it took the bytes there are now.
//
// No lock of its own: every call is made under the engine's lock, but
// prepareNewFile and discardNewFile, made before and after it. The engine
// refuses changes while it is stopped, maps identifiers an item had before
// to the current one, and sends what is queued once its lock is let go.
class LocalChanges {
public:
    // What it asks of the engine, under the engine's lock.
    struct Engine {
        // The item and everything below it go, with their local copies.
        std::function<bool(const ItemIdentifier& identifier)> removeSubtree;
        // What named `from` names `to` from now on.
        std::function<void(const ItemIdentifier& from, const ItemIdentifier& to)> identifierChanged;
        // The identifier an item has now, for one it had before.
        std::function<ItemIdentifier(const ItemIdentifier&)> current;
        // Whether the change went out in an earlier run, its answer unseen.
        std::function<bool(std::int64_t change)> sentBeforeThisRun;
    };
    // `store`: the engine's, which a removal of the domain's data replaces.
    LocalChanges(QString domainFolder, const std::unique_ptr<ReplicaStore>& store, ContentCache& content,
        const ChangeSchedule& schedule, foundation::Clock& clock, Engine engine);
    LocalChanges(const LocalChanges&) = delete;
    LocalChanges& operator=(const LocalChanges&) = delete;

    // A new item: `item` gets its local fields; a file its empty local copy
    // (left open in `fd` when `keepOpen`), made before the engine's lock.
    std::optional<foundation::Error> prepareNewFile(ReplicaItem& item, const QString& name, ReplicaKind kind,
        bool keepOpen, int& fd);
    // The new item stored in `parent` (under the lock); `writing`: a writer has it open.
    // A file's row may wait for the next commit: its copy names it meanwhile.
    foundation::Result<void> storeNew(ReplicaItem& item, const ItemIdentifier& parent, bool writing);
    // A new item that was not stored: its local copy goes (after the lock).
    static void discardNewFile(const ContentCache& content, const ReplicaItem& item, bool keepOpen, int fd);

    foundation::Result<QString> openForWriting(const ItemIdentifier& identifier);
    // The bytes written go to the service: whether a change was queued.
    foundation::Result<bool> storeWritten(const ItemIdentifier& identifier);
    // A writer is gone; the last one: whether the dirty copy became the clean one.
    bool finishWriting(const ItemIdentifier& identifier);
    // Whether a change was queued (a move to where the item is changes nothing).
    foundation::Result<bool> move(const ItemIdentifier& identifier, const ItemIdentifier& newParent, const QString& newName);
    foundation::Result<void> replace(const ItemIdentifier& source, const ItemIdentifier& target);
    // Whether a change was queued (the time it shows already changes nothing).
    foundation::Result<bool> setModificationTime(const ItemIdentifier& identifier, std::int64_t nanoseconds);
    foundation::Result<void> setMode(const ItemIdentifier& identifier, int mode);
    foundation::Result<void> remove(const ItemIdentifier& identifier);

    // `known`: the item's changes, when the caller has just read them.
    void addChange(PendingChange change, const std::vector<PendingChange>* known = nullptr);
    // Changes for dirty files that have none and no writer (a crash between
    // write and close, or after a close whose commit was left for later), and
    // the modes and times their dirty copies kept for a commit that never came;
    // false: they could not be stored, and are tried again later.
    bool queueUnsent();

    // Bumped by every write of the item's bytes.
    std::uint64_t generation(const ItemIdentifier& identifier) const;
    // The service took the bytes of `generation` while a writer had the file
    // open: they become the clean copy once the last writer goes, unless written again.
    void takenWhileOpen(const ItemIdentifier& identifier, std::uint64_t generation);
    void renamed(const ItemIdentifier& from, const ItemIdentifier& to);
    void forget(const ItemIdentifier& identifier) { generations_.erase(identifier.text()); }

private:
    foundation::Error error(SyncEngine::ErrorCode code, const QString& text) const;
    // Takes into `change` the item's waiting changes from before the
    // deletion of `leaving`, which it then follows.
    bool goesAfterDeletionOf(const ItemIdentifier& leaving, PendingChange& change);
    // A new file whose creation is not queued yet: nothing else is sent for it.
    bool creationStillToQueue(const ItemIdentifier& identifier, const std::vector<PendingChange>& changes) const;
    // Rows of new files whose commit never came, made again from their
    // copies and added to `dirty` (the dirty rows, read once for both).
    bool bringBackUncommittedFiles(std::vector<ReplicaItem>& dirty);
    // A dirty file's size and time, from its dirty copy (false: none found).
    bool takeWrittenState(ReplicaItem& item) const;
    // Whether `item`'s mode and time (as set on its dirty copy) are kept on
    // that copy until the next commit, so that storing them may wait for it.
    // `copy`: its dirty copy, when the caller has its path.
    bool keepOnDirtyCopy(const ReplicaItem& item, const QString* copy = nullptr) const;

    const QString folder_;
    const std::unique_ptr<ReplicaStore>& store_;
    ContentCache& content_;
    const ChangeSchedule& schedule_;
    foundation::Clock& clock_;
    Engine engine_;
    logging::Logger logger_;
    std::map<QString, std::uint64_t> generations_;    // per identifier: bumped by every write
    std::map<QString, std::uint64_t> takenWhileOpen_; // the generation the service took while a writer was open
};

} // namespace tessra::fileprovider
