#pragma once

#include "tessra/fileprovider_replica/CallerFirstMutex.h"
#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/fileprovider/Domain.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>

#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <set>

namespace tessra::fileprovider {

class ChangeSchedule;
class ContentCache;
class FolderImporter;
class LocalChanges;
class RemoteChanges;
struct ArrivedPage;
struct ListingState;
class ServiceSpace;
namespace reconciliation {
struct LocalState;
}

// The system side of one domain: it keeps the replica of what the extension
// reports (items, anchor, unsent changes) in the domain's folder, brings it
// up to date by change enumerations, lists folders on first use,
// materialises files, and hands local changes to the extension until each is
// answered. No answer ever drops local bytes: a dirty file stays in the
// folder's "dirty" part until the service has taken it.
//
// Thread-safe; the extension's answers are handled on the engine's own
// serial queue, and every completion runs there.
class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.fileprovider.engine");
    enum class ErrorCode : qint64 {
        Disconnected = 1,
        NoSuchItem = 2,
        NameTaken = 3,
        NotAFolder = 4,
        FolderNotEmpty = 5,
        DirtyItem = 6,
        Storage = 7,
        NoAnswer = 8,
        InvalidName = 9,
        NoSpace = 10, // the replica's disk is full
    };

    struct Options {
        Domain domain { QString(), QString() };
        QString folder;        // the domain's own folder; made with mode 0700
        QString preservedRoot; // where files with unsent changes are kept when the replica goes
        std::shared_ptr<ReplicatedExtension> extension;
        foundation::Clock* clock = nullptr; // null: the default clock
        // Shows the user a message (title, text); empty: logged only.
        std::function<void(const QString&, const QString&)> notify;
        // The service no longer knows the user: told once per failure (on the
        // engine's queue, its lock not held); the changes wait until
        // resumeAfterSignIn(). Empty: such a change is retried like one the
        // service could not be reached for.
        std::function<void(const foundation::Error&)> signInNeeded;
        std::chrono::milliseconds firstRetryDelay = std::chrono::seconds(2);
        std::chrono::milliseconds maximumRetryDelay = std::chrono::minutes(5);
        int maximumPages = 10'000;
        // Child folders of a folder a caller asked for, listed before anyone
        // asks, at most this many at once (0: none).
        int foldersListedAhead = 3;
        // Changes of unrelated items sent side by side.
        int maximumChangesInFlight = 4;
        // How long the service's space, once reported, is shown before it is asked for again.
        std::chrono::milliseconds spaceRefresh = std::chrono::seconds(10);
        // Bytes of clean local copies kept; past it the least recently used
        // go (never a dirty one, nor one a reader or writer has open).
        std::int64_t localCopiesLimit = std::int64_t(10) << 30;
        // Named in a conflicting copy's name; empty: the host name.
        QString computerName;
    };

    // Opens the replica in the folder. A damaged database is set aside
    // (after the dirty files are moved to the preserved folder) and a new,
    // empty one is made, which the next synchronisation fills.
    static foundation::Result<std::shared_ptr<SyncEngine>> open(Options options);
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    const Domain& domain() const { return options_.domain; }
    // Told when an item gets another identifier (a creation answered, local
    // bytes kept as a new item); called with the engine's lock held, so it
    // must not call the engine.
    using IdentifierObserver = std::function<void(const ItemIdentifier& from, const ItemIdentifier& to)>;
    void setIdentifierObserver(IdentifierObserver observer);
    // Told of every item the replica stores or drops, with what it was
    // before (so that a mount can tell the kernel what its caches hold no
    // longer); called with the engine's lock held: it must neither call the
    // engine nor block.
    void setItemObserver(ReplicaStore::ItemObserver observer);
    const QString& folder() const { return options_.folder; }
    // Where a damaged replica's dirty files went, when that happened at open.
    const std::optional<QString>& recoveredTo() const { return recoveredTo_; }

    // Sync. Without an anchor: the current anchor, then the root listed;
    // with one: the changes from it, each batch stored with its new anchor in
    // one transaction, following "more coming".
    void synchronise(Handler<void> completion);
    // Lists a folder, page by page, unless it was listed before.
    void listFolder(const ItemIdentifier& folder, Handler<void> completion);
    // Forgets that the folder and the folders below it were listed, then
    // lists the folder again (the others on their next listing): what the
    // extension no longer has goes, unless it has local bytes.
    void reimportItemsBelow(const ItemIdentifier& folder, Handler<void> completion);
    // Lists the folder again (only it, not the folders below): what the
    // service added since shows, what it no longer has goes.
    void relistFolder(const ItemIdentifier& folder, Handler<void> completion);
    // The path of the file's local contents, fetched first when needed;
    // `arriving`, when given, follows a fetch's bytes before it answers.
    ProgressPtr materialise(const ItemIdentifier& identifier, Handler<QString> completion,
        std::shared_ptr<ArrivingContents> arriving = {});
    // Drops the clean local copy of a file; a dirty one is never evicted.
    foundation::Result<void> evict(const ItemIdentifier& identifier);
    // A reader has the file's local copy open (it is not evicted meanwhile), or no longer.
    void beginReading(const ItemIdentifier& identifier);
    void endReading(const ItemIdentifier& identifier);

    // Local changes. Each is stored before it returns. They go in order where
    // one depends on another (the same item, a folder above or below it, any
    // deletion); others go side by side, so that one waiting for a retry
    // holds up only those that depend on it.
    foundation::Result<ItemIdentifier> createItem(const ItemIdentifier& parent, const QString& name, ReplicaKind kind,
        const QString& symlinkTarget = {});
    // A new file, open for writing (as openForWriting) at once: the item as
    // stored, and the path of its (empty) dirty copy.
    struct NewFile {
        ReplicaItem item;
        QString path;
        int fd = -1; // the copy, open for reading and writing; the caller closes it
    };
    foundation::Result<NewFile> createFileForWriting(const ItemIdentifier& parent, const QString& name);
    // The file's dirty copy, made from the local contents on first use.
    foundation::Result<QString> openForWriting(const ItemIdentifier& identifier);
    // The writer is done: the contents go to the extension (create or modify).
    // With `finished` false the writer keeps its file open (a flush): the
    // copy stays dirty until endWriting.
    foundation::Result<void> closeWritten(const ItemIdentifier& identifier, bool finished = true);
    // The last handle of a writer that flushed with `finished` false is closed.
    void endWriting(const ItemIdentifier& identifier);
    foundation::Result<void> moveItem(const ItemIdentifier& identifier, const ItemIdentifier& newParent, const QString& newName);
    // A file with local bytes renamed over another file: the target keeps
    // its identity and takes the source's bytes (one modification of its
    // contents), and the source goes. The identifier observer hears
    // source → target, so that what named the source names the target.
    foundation::Result<void> replaceItem(const ItemIdentifier& source, const ItemIdentifier& target);
    foundation::Result<void> setModificationDate(const ItemIdentifier& identifier, std::int64_t milliseconds);
    // The time a program set (nanoseconds since 1970): shown as set, sent to
    // the service with the next contents, and kept until the service's
    // contents change.
    foundation::Result<void> setModificationTime(const ItemIdentifier& identifier, std::int64_t nanoseconds);
    // Permission bits a program set; the service keeps none, the replica does.
    foundation::Result<void> setMode(const ItemIdentifier& identifier, int mode);
    foundation::Result<void> removeItem(const ItemIdentifier& identifier);

    // The service's space as the extension last reported it, asked for
    // again once older than spaceRefresh; the first request waits up to
    // `wait`. None: the extension reports none (or not in time).
    std::optional<StorageSpace> storageSpace(std::chrono::milliseconds wait);
    // Whether the service's space, as last reported, takes `bytes` more.
    bool serviceHasRoomFor(std::int64_t bytes) const;

    // The replica.
    std::optional<ReplicaItem> item(const ItemIdentifier& identifier) const;
    // The visible children (a deletion waiting for its answer hides one).
    std::vector<ReplicaItem> children(const ItemIdentifier& parent) const;
    std::optional<ReplicaItem> childNamed(const ItemIdentifier& parent, const QString& localName) const;
    // Whether the folder's children are in the replica (listed, or made here).
    bool isListed(const ItemIdentifier& folder) const;
    std::optional<SyncAnchor> anchor() const;
    std::vector<PendingChange> pendingChanges() const;
    // Where the local contents of a file are (dirty copy or materialised file).
    QString contentPath(const ReplicaItem& item) const;
    // The size of those contents (0 when there are none).
    qint64 contentSize(const ReplicaItem& item) const;
    // The time a folder shows: the service's, else its newest child's (a
    // project and the root have none of their own), else the domain's newest.
    std::int64_t shownModified(const ReplicaItem& folder) const;
    // Nothing is waiting to be sent or answered (changes waiting for a retry,
    // or for one that does, count as idle).
    bool isIdle() const;
    // A folder's listing runs: asked for, started ahead, or still answered
    // after a stop (what it asks uses the service's client).
    bool hasListingsUnderWay() const { return listingsUnderWay_.load() > 0; }
    // Retries waiting on the clock (a fired one no longer counts).
    std::size_t waitingRetries() const;
    // A program's request to the replica, from its start to its answer (a
    // mount's): the uploads wait for a pause between requests.
    void beginServing() const { mutex_.beginServing(); }
    void endServing() const { mutex_.endServing(); }
    // Changes of items below `identifier` still wait to be sent or answered.
    // While the item's own change is on its way, what came after it waits
    // for it and does not count.
    bool hasChangesBelow(const ItemIdentifier& identifier) const;
    // Answers, on the engine's queue, once hasChangesBelow(identifier) no
    // longer holds or the engine is disconnected (a stop answers
    // Disconnected). Settled as the changes are answered, never polled.
    void whenNoChangesBelow(const ItemIdentifier& identifier, Handler<void> completion);

    // Stops calling the extension, refuses local changes (materialised files
    // stay readable) and shows the reason.
    void disconnect(const QString& reason);
    // Calls the extension again (the domain was added again).
    void reconnect();
    // The user signed in again (or gave up): the changes waiting for it go on now.
    void resumeAfterSignIn();
    bool isWaitingForSignIn() const;
    bool isDisconnected() const;
    QString disconnectReason() const;

    // The domain goes: files with unsent changes move to a new folder under
    // the preserved root (its path is the answer, when there were any), the
    // clean copies and the replica are deleted. The engine is stopped after.
    foundation::Result<std::optional<QString>> removeLocalData(DomainRemovalMode mode);
    // Stops sending and timers; the replica stays as it is for the next start.
    void shutdown();

private:
    explicit SyncEngine(Options options);

    foundation::Error error(ErrorCode code, const QString& text) const;
    foundation::Clock& clock() const;
    bool openStore();
    // `openFile`: a new file's copy is left open for reading and writing there.
    foundation::Result<ReplicaItem> make(const ItemIdentifier& parent, const QString& name, ReplicaKind kind,
        const QString& symlinkTarget, bool writing, int* openFile = nullptr);
    void ensureRoot();
    ItemPtr toItem(const ReplicaItem& item) const;
    bool isStopped() const;
    foundation::Result<QString> keepFetched(const ItemIdentifier& identifier, const FetchedContents& fetched);

    // Under mutex_.
    // The service's contents of `item` are what a change of an earlier run sent.
    bool sentBeforeThisRunLocked(const ItemIdentifier& identifier, const Item& item) const;
    // The local item whose creation, sent by an earlier run, `item` is (by
    // its folder, name, size and time as they were sent), renamed here since or not.
    std::optional<ItemIdentifier> sentCreationLocked(const Item& item) const;
    // The service's changes were asked for: what an earlier run left in flight may go.
    void remoteAsked();
    // The item and everything below it go, with their local copies.
    bool removeSubtree(const ItemIdentifier& identifier);
    // The dirty folders the content cache emptied past the spares kept go (not under mutex_).
    void removeEmptiedFolders();
    static constexpr std::int64_t linkedSnapshotLimit = 1 << 20;
    ItemIdentifier currentLocked(const ItemIdentifier& identifier) const;
    // currentLocked, for the parts that map identifiers under mutex_.
    std::function<ItemIdentifier(const ItemIdentifier&)> currentIdentifier() const;
    bool renameLocked(const ItemIdentifier& from, const ItemIdentifier& to);

    // On the queue.
    void startChanges(const SyncAnchor& anchor, Handler<void> completion);
    void startInitial(Handler<void> completion);
    // A folder's listing, unless listed or being listed (then joined);
    // `ahead`: for the reading ahead, not a caller.
    void startListing(const ItemIdentifier& folder, Handler<void> completion, bool ahead);
    // Starts the listings ahead that may start now.
    void listAhead();
    // A listing ahead that no caller joined, in a stopped domain.
    bool droppedAhead(const ListingState& state);
    void listPage(std::shared_ptr<ListingState> state, Page page);
    // Stores the pages that arrived, asking for the next one first; the last ends the listing.
    void storeArrivedPages(const std::shared_ptr<ListingState>& listing);
    // Under its own hold of mutex_, in one transaction.
    foundation::Result<void> storePages(ListingState& state, std::vector<ArrivedPage>& pages, bool last);
    void pump();
    // The changes that may go now, in order (under mutex_).
    std::vector<PendingChange> readyChangesLocked() const;
    // The same, noted as in flight (none while stopped or waiting for a sign-in).
    std::vector<PendingChange> takeReadyLocked();
    void send(const PendingChange& change);
    struct Answer {
        PendingChange change;
        std::optional<foundation::Error> failure;
        std::optional<ItemAnswer> answer;
        QString snapshot; // the copy sent, removed now
        std::uint64_t generation = 0;
    };
    // From any thread: the answer waits with those that came before it.
    void answered(Answer answer);
    // On the queue: every answer waiting, in one hold of the lock.
    void handleAnswers();
    // Under mutex_; `later` gathers what must run once it is let go.
    void answeredLocked(const Answer& answer, std::vector<std::function<void()>>& later);
    // The service took these bytes as `taken` while another version of the
    // file was heard of: the service is asked once more, and where it holds
    // that other version (its upload completed after this one), the bytes
    // here are kept as a conflicting copy instead of shown as the service's.
    // A question the service cannot answer is asked again later: nothing
    // else would bring that other version here (its event is spent).
    void recheckTaken(const ItemIdentifier& identifier, const ItemVersion& taken, int attempt = 0);
    // The item's state as the decisions on answers and edits see it.
    reconciliation::LocalState localState(const std::optional<ReplicaItem>& item) const;
    // Answered without an item: kept here only, unless the service holds
    // this very file (`mayBeOwnCreation`).
    bool notTakenLocked(ReplicaItem& item, bool mayBeOwnCreation, const QString& what,
        std::optional<std::pair<QString, QString>>& notice);
    // The service's item takes the answer's fields, but those changed here since.
    bool takeAnswerLocked(const PendingChange& current, ReplicaItem& item, const ItemAnswer& answer,
        const QString& snapshotPath, std::uint64_t generation);
    void retryLater(const PendingChange& change);
    // Under the lock: `fire` runs at `deadline` unless the engine stops first.
    void scheduleLocked(foundation::Clock::TimePoint deadline, std::function<void(SyncEngine&)> fire);
    // Shows the messages gathered under the lock.
    void tellNotices();
    // The store tells this of every item it stores or drops (under mutex_).
    void observeStore();
    void noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after);
    bool hasChangesBelowLocked(const ItemIdentifier& identifier) const;
    // On the queue: the waits of whenNoChangesBelow that hold now are answered.
    void settleChangeWaits();
    foundation::Error stoppedError() const;
    // A local change refused: the domain is disconnected (or stopped).
    foundation::Error disconnectedError() const;

    Options options_;
    logging::Logger logger_;
    foundation::DispatchQueue queue_;
    mutable CallerFirstMutex mutex_;
    std::unique_ptr<ReplicaStore> store_;
    // Local copies, clean and dirty, and who has them open (under mutex_).
    std::unique_ptr<ContentCache> content_;
    // Folders' listings stored page by page (under mutex_).
    std::unique_ptr<FolderImporter> importer_;
    IdentifierObserver identifierObserver_;
    ReplicaStore::ItemObserver itemObserver_;
    std::optional<QString> recoveredTo_;
    bool disconnected_ = false;
    bool stopped_ = false;
    // Listings from their asking to the end of their answers' handling (read without the lock).
    std::atomic<int> listingsUnderWay_ { 0 };
    bool unsentToQueue_ = false; // LocalChanges::queueUnsent failed: tried again before the next sending
    // What the changes in flight when the last run ended sent, read from
    // their snapshots' names: their bytes may be on the service without an
    // answer stored here. They wait until the service's changes were asked
    // for once, so that the service's version that is their own is known as
    // such (applyUpdate) before they go again over it.
    struct SentBeforeThisRun {
        std::int64_t size = 0;
        std::int64_t modified = 0; // milliseconds, as sent
        QByteArray createdAt;      // a creation's folder and name, as placeHash gives them
    };
    std::map<std::int64_t, SentBeforeThisRun> sentBeforeThisRun_; // by change; under mutex_
    bool remoteAskedThisRun_ = false;                             // under mutex_
    bool waitingForSignIn_ = false;
    QString disconnectReason_;
    std::map<std::int64_t, ProgressPtr> inFlightProgress_; // of the changes in flight: a stop cancels them
    std::set<foundation::Clock::EventId> timers_;
    std::vector<std::pair<QString, QString>> notices_; // title, text: shown once the lock is let go
    std::set<QString> waitingForRoom_; // files whose snapshot found the disk full, or the service's space used up
    bool toldServiceFull_ = false;

    std::unique_ptr<ChangeSchedule> schedule_; // what goes when: in flight, retries
    std::shared_ptr<ServiceSpace> space_; // its own lock: statfs asks from the mount's threads
    // What the service's changes do to the replica (under mutex_).
    std::unique_ptr<RemoteChanges> remote_;
    // The changes made here, stored and queued (under mutex_).
    std::unique_ptr<LocalChanges> local_;
    std::map<QString, QString> renamedTo_;          // identifiers items had before, to the next one
    std::map<QString, std::vector<Handler<QString>>> fetchesWaiting_;
    std::mutex answersMutex_; // the extension answers on threads of its own
    std::vector<Answer> answers_;
    bool answersPosted_ = false;
    std::atomic<bool> pumpPosted_ { false };
    struct ChangeWait {
        ItemIdentifier below;
        Handler<void> completion;
    };
    std::vector<ChangeWait> changeWaits_; // under mutex_
    std::atomic<std::size_t> changeWaitCount_ { 0 }; // read without the lock: most settlings have none
};

} // namespace tessra::fileprovider
