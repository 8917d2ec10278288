// The engine: opening the replica, its paths, items in and out, queries and the domain's lifecycle.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ChangeSchedule.h"
#include "ContentCache.h"
#include "DirtyFolders.h"
#include "EngineSupport.h"
#include "ServiceItem.h"
#include "UserInfo.h"
#include "FolderImporter.h"
#include "LocalChanges.h"
#include "RemoteChanges.h"
#include "ServiceSpace.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Item.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

using namespace enginesupport;

// Builds an engine ready for use, or returns a Storage error when a folder or the store cannot be
// had. The order matters: the folders come before replica.db, which lies in one of them, the store
// before its root row, and the leftover snapshots are read before the unsent changes are queued.
// The engine is held by a shared pointer from its first moment, because disconnect() and
// shutdown() call shared_from_this().
foundation::Result<std::shared_ptr<SyncEngine>> SyncEngine::open(Options options)
{
    std::shared_ptr<SyncEngine> engine(new SyncEngine(std::move(options)));
    if (!makePrivateFolder(engine->options_.folder) || !makePrivateFolder(engine->content_->filesFolder())
        || !makePrivateFolder(engine->options_.folder + QStringLiteral("/dirty"))
        || !makePrivateFolder(engine->options_.folder + QStringLiteral("/snapshots")))
        return engine->error(ErrorCode::Storage, QStringLiteral("The folder %1 cannot be made").arg(engine->options_.folder));
    if (!engine->openStore())
        return engine->error(ErrorCode::Storage, QStringLiteral("The replica in %1 cannot be opened").arg(engine->options_.folder));
    engine->ensureRoot();
    // Snapshots of an earlier run were never answered; the changes are sent
    // again. Their names tell what each sent ("sent-change-size-time-place-file",
    // the place a creation's folder and name, else "m").
    for (const QString& name : QDir(engine->options_.folder + QStringLiteral("/snapshots")).entryList(QDir::Files)) {
        // For example "sent-12-2048-1700000000000-m-x" splits into six parts: change 12, size
        // 2048, that time in milliseconds and, for "m", an empty place. Fewer than six parts, or
        // another first word, records nothing.
        const QStringList parts = name.split(u'-');
        bool change = false, size = false, modified = false;
        if (parts.size() > 5 && parts[0] == QStringLiteral("sent")) {
            const SentBeforeThisRun sent { parts[2].toLongLong(&size), parts[3].toLongLong(&modified),
                parts[4] == QStringLiteral("m") ? QByteArray() : parts[4].toLatin1() };
            const std::int64_t id = parts[1].toLongLong(&change);
            // A number that cannot be parsed drops the whole record, so the map holds no half-read
            // entries. A negative number fails as well, since its minus sign splits the name once
            // more and leaves an empty part.
            if (change && size && modified)
                engine->sentBeforeThisRun_[id] = sent;
        }
        // The file goes whether or not its name could be read; what later answers need of it is
        // now in sentBeforeThisRun_.
        QFile::remove(engine->options_.folder + QStringLiteral("/snapshots/") + name);
    }
    // Dirty folders emptied just before an earlier run ended (others are not empty, and stay).
    const QString dirty = engine->options_.folder + QStringLiteral("/dirty/");
    // rmdir() refuses a folder that still holds something, so its result can be ignored: a folder
    // with unsent bytes survives this loop.
    for (const QString& name : QDir(dirty).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        ::rmdir(QFile::encodeName(dirty + name).constData());
    {
        std::lock_guard lock(engine->mutex_);
        // Must follow the loop over the snapshots: the callback given to LocalChanges looks
        // changes up in sentBeforeThisRun_. A failure is remembered in unsentToQueue_ and does not
        // make open() fail.
        engine->unsentToQueue_ = !engine->local_->queueUnsent();
    }
    return engine;
}

// options has been moved from once options_ is set, so everything after it reads options_. The
// store is still empty here and is filled by openStore(). The callbacks hold a plain this because
// the engine owns these parts; a shared pointer back to it would keep it alive forever. The
// importer's callbacks use remote_, which is built later, so they must not be called during
// construction.
SyncEngine::SyncEngine(Options options)
    : options_(std::move(options))
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("SyncEngine"))
    , queue_(QStringLiteral("com.harrowfield.tessra.fileprovider.engine.") + options_.domain.identifier())
    , content_(std::make_unique<ContentCache>(options_.folder, options_.localCopiesLimit, store_,
          std::make_shared<DirtyFolders>(options_.folder + QStringLiteral("/dirty/"),
              QStringLiteral("com.harrowfield.tessra.fileprovider.engine.folders.") + options_.domain.identifier())))
    , importer_(std::make_unique<FolderImporter>(store_,
          FolderImporter::ServiceEdits {
              [this](const Item& item, const ReplicaItem* fields, bool mayBeNew) { return remote_->applyUpdate(item, fields, mayBeNew); },
              [this](const ItemIdentifier& identifier) { return remote_->applyDeletion(identifier); } }))
    , schedule_(std::make_unique<ChangeSchedule>(ChangeSchedule::Limits {
          options_.maximumChangesInFlight, options_.firstRetryDelay, options_.maximumRetryDelay }))
    , space_(std::make_shared<ServiceSpace>(dynamic_cast<StorageReporting*>(options_.extension.get()), clock(), options_.spaceRefresh))
    , remote_(std::make_unique<RemoteChanges>(store_, *schedule_,
          RemoteChanges::Naming { options_.domain.displayName(), options_.computerName, clock() },
          RemoteChanges::Engine {
              [this](const std::optional<ReplicaItem>& item) { return localState(item); },
              [this](const ItemIdentifier& from, const ItemIdentifier& to) { return renameLocked(from, to); },
              [this](const ItemIdentifier& from) { renamedTo_.erase(from.text()); },
              [this](const ItemIdentifier& identifier) { return removeSubtree(identifier); },
              [this](const QString& title, const QString& text) { notices_.emplace_back(title, text); },
              [this](const ItemIdentifier& identifier, const Item& item) { return sentBeforeThisRunLocked(identifier, item); },
              [this](const Item& item) { return sentCreationLocked(item); } }))
    , local_(std::make_unique<LocalChanges>(options_.folder, store_, *content_, *schedule_, clock(),
          LocalChanges::Engine {
              [this](const ItemIdentifier& identifier) { return removeSubtree(identifier); },
              [this](const ItemIdentifier& from, const ItemIdentifier& to) {
                  // No observer need be set, and calling an empty std::function would throw.
                  if (identifierObserver_)
                      identifierObserver_(from, to);
              },
              currentIdentifier(),
              [this](std::int64_t change) { return sentBeforeThisRun_.count(change) != 0; } }))
{
}

// Timers left behind hold the engine weakly and find it gone.
SyncEngine::~SyncEngine()
{
    // The dirty folders are held by a shared pointer and could outlive the engine, so they are
    // stopped explicitly. After shutdown() this is a second stop.
    content_->dirtyFolders().stop();
}

foundation::Error SyncEngine::error(ErrorCode code, const QString& text) const
{
    return foundation::Error::withDescription(errorDomain, static_cast<qint64>(code), text);
}

// Already used while the constructor builds its parts, which works because options_ is initialised
// before them. Without a clock in the options the default one serves.
foundation::Clock& SyncEngine::clock() const
{
    return options_.clock ? *options_.clock : foundation::defaultClock();
}

// A time of 0 means that none is known. A folder then shows the newest time among its children:
// with children at 100 and 300 it shows 300. An empty folder takes the newest time below the root,
// and an empty root gives 0. The first return needs no lock, since it reads only the caller's
// item.
std::int64_t SyncEngine::shownModified(const ReplicaItem& folder) const
{
    if (folder.modified != 0 || !folder.isFolder())
        return folder.modified;
    std::lock_guard lock(mutex_);
    if (!store_)
        return 0;
    const std::int64_t inside = store_->newestChildModified(folder.identifier);
    // An empty folder without a time of its own: the newest of the domain.
    return inside != 0 || folder.identifier == ItemIdentifier::rootContainer()
        ? inside
        : store_->newestChildModified(ItemIdentifier::rootContainer());
}

// Opens replica.db and rebuilds it only when the store reports corruption; with any other failure
// the files stay where they are and false is returned. A rebuild runs in a fixed order: dirty
// files moved out, the database set aside, the clean copies dropped, an empty store opened. If a
// dirty file cannot be moved, it ends before the database or the clean copies are touched.
bool SyncEngine::openStore()
{
    const QString path = options_.folder + QStringLiteral("/replica.db");
    // Owner-only from the start: SQLite makes the -wal and -shm files with
    // the database's mode, as it opens it.
    if (const int made = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); made >= 0)
        ::close(made);
    auto opened = ReplicaStore::open(path);
    if (!opened.ok() && opened.error().code() == static_cast<qint64>(ReplicaStore::ErrorCode::Corrupt)) {
        TESSRA_LOG_ERROR(logger_, "open", opened.error().description() + QStringLiteral("; it is set aside and rebuilt"));
        // One stamp serves the preserved folder and the damaged database, so the two can be
        // matched later. Dots stand in for the colons of the time.
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
        // Dirty files first: they are all that cannot be fetched again.
        const QDir dirty(options_.folder + QStringLiteral("/dirty"));
        const QStringList holders = dirty.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (!holders.isEmpty()) {
            // Made only when there are dirty folders, so a rebuild without any leaves recoveredTo_
            // unset.
            const QString target = uniqueFolder(options_.preservedRoot, options_.domain.identifier() + u' ' + stamp);
            if (!makePrivateFolder(target))
                return false;
            for (const QString& holder : holders) {
                // The tree of folders was in the damaged database, so the files land side by side
                // in one folder. When three holders each have a "notes.txt", they become
                // "notes.txt", "2 notes.txt" and "3 notes.txt".
                for (const QString& name : QDir(dirty.filePath(holder)).entryList(QDir::Files | QDir::Hidden)) {
                    QString to = target + u'/' + name;
                    for (int n = 2; QFileInfo::exists(to); ++n)
                        to = target + u'/' + QStringLiteral("%1 %2").arg(n).arg(name);
                    if (!moveFile(dirty.filePath(holder) + u'/' + name, to))
                        return false;
                }
                // Reached only after each listed file of this holder has been moved; a failed move
                // returns before it.
                QDir(dirty.filePath(holder)).removeRecursively();
            }
            recoveredTo_ = target;
        }
        // The log and shared-memory files must go with the database: SQLite looks for them by
        // name, and an old -wal must not lie beside the new file. The suffix stays at the end, as
        // in "replica.db.damaged-<stamp>-wal", so the set still belongs together under its new
        // name.
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            if (QFileInfo::exists(path + suffix))
                moveFile(path + suffix, path + QStringLiteral(".damaged-") + stamp + suffix);
        }
        // The rows that said which item each clean copy belongs to are gone with the database, and
        // the service can supply the contents again.
        QDir(content_->filesFolder()).removeRecursively();
        makePrivateFolder(content_->filesFolder());
        opened = ReplicaStore::open(path);
    }
    // Catches both a first failure other than corruption and a failed second attempt after the
    // rebuild.
    if (!opened.ok()) {
        TESSRA_LOG_ERROR(logger_, "open", opened.error().description());
        return false;
    }
    store_ = std::move(opened).value();
    // Also narrows files that were there before with a wider mode. A -wal or -shm file that does
    // not exist makes chmod() fail, which is of no consequence.
    for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
        ::chmod(QFile::encodeName(path + suffix).constData(), 0600);
    return true;
}

// The root row is made once. On later starts the stored row is kept as it is, so its name is not
// reset to the domain's display name.
void SyncEngine::ensureRoot()
{
    std::lock_guard lock(mutex_);
    if (store_->item(ItemIdentifier::rootContainer()))
        return;
    ReplicaItem root;
    root.identifier = ItemIdentifier::rootContainer();
    root.kind = ReplicaKind::Folder;
    root.filename = options_.domain.displayName();
    root.localName = root.filename;
    root.capabilities = ItemCapability::Reading | ItemCapability::Writing;
    store_->putItem(root);
}

// Takes no lock, so callers that need a steady answer hold mutex_, as recheckTaken() does. Waiting
// for a sign-in does not count as stopped.
bool SyncEngine::isStopped() const
{
    return stopped_ || disconnected_;
}

// Turns a stored row into the item handed out. It carries filename, not localName, which can
// differ when two items would collide in a folder. Only files get a size and only symlinks a
// target. The time is in milliseconds: 1000 is one second after the start of 1970 UTC, and 0 gives
// that start itself, not an invalid date.
ItemPtr SyncEngine::toItem(const ReplicaItem& item) const
{
    ItemProperties properties;
    properties.identifier = item.identifier;
    properties.parent = item.parent;
    properties.filename = item.filename;
    properties.contentType = item.kind == ReplicaKind::Folder ? UTType::folder()
        : item.kind == ReplicaKind::Symlink                   ? UTType::symbolicLink()
                                                              : UTType::item();
    properties.version = item.version;
    properties.capabilities = item.capabilities;
    if (item.kind == ReplicaKind::File)
        properties.documentSize = item.size;
    properties.contentModificationDate = QDateTime::fromMSecsSinceEpoch(item.modified, Qt::UTC);
    if (item.kind == ReplicaKind::Symlink)
        properties.symlinkTargetPath = item.symlinkTarget;
    properties.userInfo = userInfoOf(item.attributes);
    return std::make_shared<PlainItem>(std::move(properties));
}

void SyncEngine::setIdentifierObserver(IdentifierObserver observer)
{
    std::lock_guard lock(mutex_);
    identifierObserver_ = std::move(observer);
}

// The observer is kept in the engine as well as attached to the store, because removeLocalData()
// replaces the store and has to attach it again.
void SyncEngine::setItemObserver(ReplicaStore::ItemObserver observer)
{
    std::lock_guard lock(mutex_);
    itemObserver_ = std::move(observer);
    observeStore();
}

// ---- The service's space

std::optional<StorageSpace> SyncEngine::storageSpace(std::chrono::milliseconds wait)
{
    // mutex_ is not taken, so a caller that waits here does not hold up the rest of the engine.
    return space_->current(wait);
}

bool SyncEngine::serviceHasRoomFor(std::int64_t bytes) const
{
    return space_->hasRoomFor(bytes);
}

// ---- Queries

std::optional<ReplicaItem> SyncEngine::item(const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    // An identifier the item had before still finds it.
    auto found = store_->item(currentLocked(identifier));
    // An item being deleted keeps its row until the service has answered, since a refused deletion
    // brings it back. Until then it is hidden from callers.
    if (found && found->deleting)
        return std::nullopt;
    return found;
}

std::vector<ReplicaItem> SyncEngine::children(const ItemIdentifier& parent) const
{
    std::unique_lock lock(mutex_);
    const ItemIdentifier folder = currentLocked(parent);
    // A folder just listed: its children as its pages stored them, once,
    // put in the database's order without the lock.
    if (auto gathered = importer_->takeGathered(folder)) {
        lock.unlock();
        return GatheredChildren::inStoreOrder(std::move(*gathered));
    }
    std::vector<ReplicaItem> visible;
    // Children whose deletion is still unanswered are in the store and are left out here, as
    // item() does.
    for (ReplicaItem& child : store_->children(folder)) {
        if (!child.deleting)
            visible.push_back(std::move(child));
    }
    return visible;
}

std::optional<ReplicaItem> SyncEngine::childNamed(const ItemIdentifier& parent, const QString& localName) const
{
    std::lock_guard lock(mutex_);
    return store_->visibleChildNamed(currentLocked(parent), localName);
}

// An identifier that isLocal() accepts counts as listed without a look at the store. Any other
// needs a stored row that is a folder and is marked as listed; an unknown identifier gives false.
bool SyncEngine::isListed(const ItemIdentifier& folder) const
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier current = currentLocked(folder);
    if (isLocal(current))
        return true;
    const auto item = store_->item(current);
    return item && item->isFolder() && item->listed;
}

std::optional<SyncAnchor> SyncEngine::anchor() const
{
    std::lock_guard lock(mutex_);
    return store_->anchor();
}

std::vector<PendingChange> SyncEngine::pendingChanges() const
{
    std::lock_guard lock(mutex_);
    return store_->changes();
}

// The order decides: a change in flight means busy even while a sign-in is awaited, and a wait for
// a sign-in means idle even with changes ready to go.
bool SyncEngine::isIdle() const
{
    std::lock_guard lock(mutex_);
    if (!schedule_->inFlight().empty())
        return false;
    if (waitingForSignIn_)
        return true; // like changes waiting for a retry
    // What waits for a retry, or for one that does, counts as idle.
    return readyChangesLocked().empty();
}

std::size_t SyncEngine::waitingRetries() const
{
    std::lock_guard lock(mutex_);
    return timers_.size();
}

// ---- Domain

bool SyncEngine::hasChangesBelow(const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    return hasChangesBelowLocked(identifier);
}

// Tells whether a stored change concerns something inside the item, at any depth; a change of the
// item itself does not count. Changes are read in the order of their ids, so one below that was
// queued before the item's own change in flight is found first and gives true. For the root, a
// change of any other item is enough. The caller holds mutex_.
bool SyncEngine::hasChangesBelowLocked(const ItemIdentifier& identifier) const
{
    const ItemIdentifier above = currentLocked(identifier);
    // In order, a few at a time: the first change below answers.
    constexpr int readAtOnce = 64;
    std::int64_t after = 0;
    for (;;) {
        // Each page starts after the last id seen. With 150 changes the pages hold 64, 64 and 22,
        // and the short one ends the search; with exactly 128 a third, empty page does.
        const auto changes = store_->changes(readAtOnce, after);
        for (const PendingChange& change : changes) {
            after = change.id;
            if (change.identifier == above) {
                // What came after the item's own change on its way waits for it.
                if (schedule_->isInFlight(change.id))
                    return false;
                continue;
            }
            if (above == ItemIdentifier::rootContainer())
                return true;
            auto current = store_->item(change.identifier);
            // Climbs from the changed item to its parents. For a change of A/B/f and above being
            // A, f's parent is B, then B's parent is A: true. A missing row ends the climb, and
            // the bound of 4096 ends it should parents ever form a loop.
            for (int depth = 0; current && depth < 4096; ++depth) {
                if (current->parent == above)
                    return true;
                if (current->parent == ItemIdentifier::rootContainer())
                    break;
                current = store_->item(current->parent);
            }
        }
        if (int(changes.size()) < readAtOnce)
            return false;
    }
}

// Stops the sending without touching the stored changes, so reconnect() can go on with them. The
// flags are set under the lock; the notification runs after it is released, because
// options_.notify is the host's code and may call back into the engine. An empty reason
// disconnects without telling the user.
void SyncEngine::disconnect(const QString& reason)
{
    {
        std::lock_guard lock(mutex_);
        disconnected_ = true;
        disconnectReason_ = reason;
        importer_->forgetAhead();
    }
    // The queued task holds the engine, so it lives until the waits are settled.
    queue_.async([self = shared_from_this()] { self->settleChangeWaits(); });
    TESSRA_LOG_INFO(logger_, "disconnect", QStringLiteral("%1 is disconnected: %2").arg(options_.domain.identifier(), reason));
    if (options_.notify && !reason.isEmpty())
        options_.notify(options_.domain.displayName(), reason);
}

// Does nothing unless answeredLocked() has set the wait, so calling it twice starts the sending
// once. pump() runs after the lock is released.
void SyncEngine::resumeAfterSignIn()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || !waitingForSignIn_)
            return;
        waitingForSignIn_ = false;
    }
    pump();
}

bool SyncEngine::isWaitingForSignIn() const
{
    std::lock_guard lock(mutex_);
    return waitingForSignIn_;
}

// A stopped engine stays stopped. A wait for a sign-in is not ended here either; that takes
// resumeAfterSignIn().
void SyncEngine::reconnect()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        disconnected_ = false;
        disconnectReason_.clear();
    }
    pump();
}

// Also true after shutdown(). That sets no reason, so disconnectReason() can be empty while this
// is true.
bool SyncEngine::isDisconnected() const
{
    std::lock_guard lock(mutex_);
    return disconnected_ || stopped_;
}

QString SyncEngine::disconnectReason() const
{
    std::lock_guard lock(mutex_);
    return disconnectReason_;
}

// Removes the replica and returns the folder with the unsent files, or nothing when there were
// none. shutdown() comes before the lock because it takes mutex_ itself. An error returns before
// the store is closed or its folder deleted, so files not yet moved are still in the replica. The
// mode is only logged.
foundation::Result<std::optional<QString>> SyncEngine::removeLocalData(DomainRemovalMode mode)
{
    shutdown();
    std::lock_guard lock(mutex_);
    // Both modes keep unsent bytes: no removal deletes an edit the service never had.
    std::optional<QString> preserved;
    for (const ReplicaItem& item : store_->dirtyFiles()) {
        if (!item.dirty || item.isFolder())
            continue;
        // The folder is made at the first file that needs it, so a replica without unsent edits
        // leaves no empty folder behind.
        if (!preserved) {
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
            preserved = uniqueFolder(options_.preservedRoot, options_.domain.identifier() + u' ' + stamp);
            if (!makePrivateFolder(*preserved))
                return error(ErrorCode::Storage, QStringLiteral("The folder %1 cannot be made").arg(*preserved));
        }
        // The item's place in the tree, below the preserved folder.
        QStringList path { item.localName };
        std::set<QString> seen;
        // For b.txt in Docs below the root, the path grows from "b.txt" to "Docs/b.txt". The
        // root's own name is left out. The set of identifiers seen ends the climb if parents form
        // a loop, and a missing parent ends it early, which puts the file higher up.
        for (auto above = store_->item(item.parent); above && above->identifier != ItemIdentifier::rootContainer()
             && seen.insert(above->identifier.text()).second;
             above = store_->item(above->parent))
            path.prepend(above->localName);
        const QString target = *preserved + u'/' + path.join(u'/');
        if (!QDir().mkpath(QFileInfo(target).path()) || !moveFile(content_->dirtyPath(item), target))
            return error(ErrorCode::Storage, QStringLiteral("%1 cannot be preserved").arg(item.localName));
    }
    TESSRA_LOG_INFO(logger_, "removeLocalData", QStringLiteral("mode %1: %2").arg(int(mode)).arg(preserved.value_or(QStringLiteral("nothing to preserve"))));
    // Closed first, so that no database is open in the folder deleted next. By now each dirty file
    // has been moved out.
    store_.reset();
    QDir(options_.folder).removeRecursively();
    // Later calls find an empty replica rather than a closed one.
    store_ = ReplicaStore::open(QStringLiteral(":memory:")).value();
    // The observer was attached to the store just replaced.
    observeStore();
    return preserved;
}

// Stops the engine for good. Timers and progress objects are taken out under the lock but
// cancelled after it, so a handler that runs during a cancel can lock mutex_ itself.
void SyncEngine::shutdown()
{
    content_->dirtyFolders().stop();
    std::set<foundation::Clock::EventId> timers;
    std::map<std::int64_t, ProgressPtr> inFlight;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        importer_->forgetAhead();
        // A later engine on the same replica finds everything committed.
        store_->commitWaiting();
        // Swapping leaves both members empty, so a second call, as from removeLocalData() after an
        // earlier shutdown, has nothing left to cancel.
        timers.swap(timers_);
        inFlight.swap(inFlightProgress_);
    }
    for (const auto event : timers)
        clock().cancel(event);
    // The changes in flight are ended, not finished: they stay stored and
    // are sent again after the next start.
    for (const auto& [id, progress] : inFlight)
        progress->cancel();
    // Queued after stopped_ is set, so the waits are settled with the engine already seen as
    // stopped.
    queue_.async([self = shared_from_this()] { self->settleChangeWaits(); });
}

} // namespace tessra::fileprovider
