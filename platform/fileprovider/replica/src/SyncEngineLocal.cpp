// Local changes: each stored with its item before it returns, queued for sending.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ChangeSchedule.h"
#include "DirtyCopyMarks.h"
#include "DirtyFolders.h"
#include "EngineSupport.h"
#include "UserInfo.h"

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

void SyncEngine::queueUnsentLocked()
{
    // Dirty files without a change (a crash between write and close, or
    // after a close whose commit was left for later) are sent again, with
    // their size and time as their dirty copy has them. Files a writer has
    // open go when it closes them.
    std::set<QString> changed;
    for (const PendingChange& change : store_->changes())
        changed.insert(change.identifier.text());
    const auto queued = store_->transaction([&] {
        for (ReplicaItem item : store_->dirtyFiles()) {
            if (!item.dirty || item.localOnly || item.deleting || item.isFolder() || writers_.count(item.identifier.text()))
                continue;
            const ReplicaItem before = item;
            // A mark of this item's: its mode and time were answered and may
            // not have been committed.
            const auto mark = item.kind == ReplicaKind::File ? dirtycopy::markOf(dirtyPath(item)) : std::nullopt;
            const bool marked = mark && mark->identifier == item.identifier.text().toUtf8();
            if (changed.count(item.identifier.text())) {
                if (!marked || !takeWrittenState(item))
                    continue;
                item.localMode = mark->mode;
                if (item.localMode == before.localMode && item.size == before.size && item.localModified == before.localModified)
                    continue;
                if (!store_->updateItem(item, before))
                    return false;
                ItemFields fields;
                if (item.size != before.size)
                    fields |= ItemField::Contents;
                if (item.localModified != before.localModified)
                    fields |= ItemField::ContentModificationDate;
                if (fields)
                    addChangeLocked({ 0, item.identifier, ChangeKind::Modify, fields });
                continue;
            }
            if (takeWrittenState(item)) {
                if (marked)
                    item.localMode = mark->mode;
                if (!store_->updateItem(item, before))
                    return false;
            }
            addChangeLocked(isLocal(item.identifier) ? PendingChange { 0, item.identifier, ChangeKind::Create, {} }
                                                     : PendingChange { 0, item.identifier, ChangeKind::Modify, ItemField::Contents });
        }
        return true;
    });
    unsentToQueue_ = !queued.ok();
    if (!queued.ok())
        TESSRA_LOG_ERROR(logger_, "queueUnsent", QStringLiteral("unsent files cannot be queued: %1").arg(queued.error().description()));
}

bool SyncEngine::takeWrittenState(ReplicaItem& item) const
{
    // The dirty copy's own time: that of the last write, or the one a
    // program set on it since (cp -p sets it before it closes). Mostly it
    // still has the item's name.
    struct stat written = {};
    const QByteArray named = QFile::encodeName(dirtyFolder(item) + u'/' + item.localName);
    if (::stat(named.constData(), &written) != 0 && ::stat(QFile::encodeName(dirtyPath(item)).constData(), &written) != 0)
        return false;
    item.size = written.st_size;
    item.localModified = std::int64_t(written.st_mtim.tv_sec) * 1'000'000'000 + written.st_mtim.tv_nsec;
    item.localModifiedVersion = item.version.contentVersion;
    item.modified = *item.localModified / 1'000'000;
    return true;
}

// ---- Local changes

void SyncEngine::addChangeLocked(PendingChange change, const std::vector<PendingChange>* known)
{
    // A change not yet sent takes the new fields; the contents are read when it goes.
    const auto changes = known ? *known : store_->changesFor(change.identifier);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (schedule_->isInFlight(it->id) || it->kind == ChangeKind::Delete || change.kind == ChangeKind::Delete)
            break;
        PendingChange merged = *it;
        if (merged.kind == ChangeKind::Modify)
            merged.fields |= change.fields;
        store_->updateChange(merged);
        return;
    }
    store_->addChange(change);
}

foundation::Result<ItemIdentifier> SyncEngine::createItem(
    const ItemIdentifier& parent, const QString& name, ReplicaKind kind, const QString& symlinkTarget)
{
    auto made = make(parent, name, kind, symlinkTarget, false);
    if (!made.ok())
        return made.error();
    return made.value().identifier;
}

foundation::Result<SyncEngine::NewFile> SyncEngine::createFileForWriting(const ItemIdentifier& parent, const QString& name)
{
    int fd = -1;
    auto made = make(parent, name, ReplicaKind::File, {}, true, &fd);
    if (!made.ok())
        return made.error();
    const QString path = dirtyFolder(made.value()) + u'/' + name;
    return NewFile { std::move(made).value(), path, fd };
}

foundation::Result<ReplicaItem> SyncEngine::make(const ItemIdentifier& staleParent, const QString& name,
    ReplicaKind kind, const QString& symlinkTarget, bool writing, int* openFile)
{
    if (!validName(name))
        return error(ErrorCode::InvalidName, QStringLiteral("“%1” cannot name an item").arg(name));
    ReplicaItem item;
    item.localName = name;
    int fd = -1;
    if (kind == ReplicaKind::File) {
        // The empty local copy is made before the lock is taken: the sending
        // and the other requests go on meanwhile. Its folder is mostly one
        // made ahead.
        const auto ready = dirtyFolders_->takeReady();
        const QByteArray path = [&] {
            item.contentFile = ready ? ready->folder : newContentFile();
            return QFile::encodeName(dirtyFolder(item) + u'/' + name);
        }();
        if (ready && ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(ready->fd)).c_str(), AT_FDCWD,
                         path.constData(), AT_SYMLINK_FOLLOW) == 0) {
            // Made a while ago: its times are those of its naming.
            fd = ready->fd;
            ::futimens(fd, nullptr);
        } else {
            if (ready)
                ::close(ready->fd);
            else if (!dirtyFolders_->reuseSpare(dirtyFolder(item)) && ::mkdir(QFile::encodeName(dirtyFolder(item)).constData(), 0700) != 0
                && !makePrivateFolder(dirtyFolder(item))) {
                return error(storageCode(), QStringLiteral("The folder for %1 cannot be made").arg(name));
            }
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0 || (!openFile && ::close(fd) != 0)) {
            const auto failure = error(storageCode(), QStringLiteral("%1 cannot be made").arg(name));
            if (fd >= 0 && openFile)
                ::close(fd);
            QDir(dirtyFolder(item)).removeRecursively();
            return failure;
        }
    } else {
        item.contentFile = newContentFile();
    }
    const auto discard = [&] {
        if (kind != ReplicaKind::File)
            return;
        if (openFile)
            ::close(fd);
        QDir(dirtyFolder(item)).removeRecursively();
    };
    item.identifier = newLocalIdentifier();
    item.filename = name;
    item.kind = kind;
    item.capabilities = ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Reparenting
        | ItemCapability::Renaming | ItemCapability::Trashing | ItemCapability::Deleting;
    item.modified = nowMilliseconds(clock());
    item.symlinkTarget = symlinkTarget;
    item.listed = kind == ReplicaKind::Folder;
    item.dirty = kind == ReplicaKind::File;
    item.materialised = kind == ReplicaKind::File;
    std::unique_lock lock(mutex_);
    // A folder made a moment ago may have its service identifier by now.
    const ItemIdentifier parent = currentLocked(staleParent);
    item.parent = parent;
    std::optional<foundation::Error> refusal;
    if (disconnected_ || stopped_)
        refusal = error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
    // The checks read in the transaction that stores the item: one reading
    // of the database, not one per statement.
    const auto stored = refusal ? foundation::Result<void>() : store_->transaction([&] {
        const auto folder = store_->item(parent);
        if (!folder || folder->deleting)
            refusal = errors::nonExistentItem(parent);
        else if (!folder->isFolder())
            refusal = error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(parent.text()));
        else if (store_->visibleChildNamed(parent, name))
            refusal = error(ErrorCode::NameTaken, QStringLiteral("“%1” exists").arg(name));
        if (refusal)
            return false;
        // What the extension said of the folder (its project) holds for what is made in it.
        if (const auto said = folder->attributes.find(userInfoAttribute); said != folder->attributes.end())
            item.attributes.insert(userInfoAttribute, said.value());
        // A new identifier: nothing is stored under it.
        if (!store_->putItem(item, std::nullopt))
            return false;
        // A file goes when its writer closes it; a folder or link at once.
        return kind == ReplicaKind::File || store_->addChange({ 0, item.identifier, ChangeKind::Create, {} }) != 0;
    });
    if (refusal || !stored.ok()) {
        lock.unlock();
        discard();
        if (refusal)
            return *refusal;
        return stored.error();
    }
    ++generations_[item.identifier.text()];
    if (writing)
        ++writers_[item.identifier.text()];
    lock.unlock();
    if (kind != ReplicaKind::File)
        pump();
    if (openFile)
        *openFile = fd;
    return item;
}

foundation::Result<QString> SyncEngine::openForWriting(const ItemIdentifier& staleIdentifier)
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier identifier = currentLocked(staleIdentifier);
    if (disconnected_ || stopped_)
        return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
    auto item = store_->item(identifier);
    if (!item || item->deleting)
        return errors::nonExistentItem(identifier);
    if (item->kind != ReplicaKind::File)
        return error(ErrorCode::NotAFolder, QStringLiteral("%1 is no file").arg(identifier.text()));
    if (!item->dirty) {
        if (!makeDirty(*item))
            return error(storageCode(), QStringLiteral("The dirty copy of %1 cannot be made").arg(identifier.text()));
        if (!store_->putItem(*item))
            return error(ErrorCode::Storage, store_->lastError());
    } else if (const auto shared = sharedCopyLocked(identifier)) {
        // The extension reads this very file (a linked snapshot): the writer
        // gets a copy of its own, put in its place.
        const QString path = dirtyPath(*item);
        const QString copy = options_.folder + QStringLiteral("/snapshots/") + newContentFile();
        // The copy put in its place has no mark: what the mark kept is committed first.
        store_->commitWaiting();
        if (!snapshot(path, copy) || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
            const auto failure = error(storageCode(), QStringLiteral("The dirty copy of %1 cannot be made").arg(identifier.text()));
            QFile::remove(copy);
            return failure;
        }
        sharedCopies_.erase(*shared);
    }
    ++generations_[identifier.text()];
    ++writers_[identifier.text()];
    return dirtyPath(*item);
}

foundation::Result<void> SyncEngine::closeWritten(const ItemIdentifier& stale, bool finished)
{
    if (finished)
        endWriting(stale);
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(stale);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        // What is read is read in the transaction that stores it: one
        // reading of the database, not one per statement. Its commit is left
        // for the next one (a copier's next file) or the sending, whichever
        // comes first: the bytes are in the dirty copy, which a crash before
        // that commit sends again all the same (queueUnsentLocked).
        std::optional<foundation::Error> refusal;
        bool clean = false;
        const auto saved = store_->transaction([&] {
            const auto stored = store_->item(identifier);
            auto item = stored;
            if (!item || item->deleting) {
                refusal = errors::nonExistentItem(identifier);
                return false;
            }
            if (!item->dirty) {
                clean = true;
                return true;
            }
            ++generations_[identifier.text()];
            if (!takeWrittenState(*item)) {
                item->size = QFileInfo(dirtyPath(*item)).size();
                item->modified = nowMilliseconds(clock());
            }
            if (!store_->updateItem(*item, *stored))
                return false;
            if (item->localOnly)
                return true;
            bool created = !isLocal(identifier);
            const auto changes = store_->changesFor(identifier);
            for (const PendingChange& change : changes) {
                if (change.kind == ChangeKind::Create)
                    created = true;
            }
            addChangeLocked(created ? PendingChange { 0, identifier, ChangeKind::Modify,
                                          ItemField::Contents | ItemField::ContentModificationDate }
                                    : PendingChange { 0, identifier, ChangeKind::Create, {} },
                &changes);
            return true;
        }, ReplicaStore::Commit::Later);
        if (refusal)
            return *refusal;
        if (!saved.ok())
            return saved.error();
        if (clean)
            return {};
    }
    pump();
    return {};
}

void SyncEngine::endWriting(const ItemIdentifier& stale)
{
    {
        std::lock_guard lock(mutex_);
        // A writer may still hold the identifier the item had when it opened.
        if (!finishWritingLocked(currentLocked(stale)))
            return;
    }
    removeEmptiedFolders();
}

bool SyncEngine::finishWritingLocked(const ItemIdentifier& identifier)
{
    auto writers = writers_.find(identifier.text());
    if (writers == writers_.end() || --writers->second > 0)
        return false;
    writers_.erase(writers);
    // The service took these very bytes while the file was still open.
    const auto taken = takenWhileOpen_.find(identifier.text());
    if (taken == takenWhileOpen_.end())
        return false;
    const bool unchanged = taken->second == generations_[identifier.text()];
    takenWhileOpen_.erase(taken);
    auto item = store_->item(identifier);
    if (!unchanged || !item || !item->dirty)
        return false;
    if (!store_->changesFor(identifier).empty())
        return false;
    const ReplicaItem before = *item;
    if (!makeClean(*item))
        return false;
    const bool stored = store_->putItem(*item, before);
    settleCleanedLocked(stored);
    return stored;
}

foundation::Result<void> SyncEngine::moveItem(
    const ItemIdentifier& staleIdentifier, const ItemIdentifier& staleParent, const QString& newName)
{
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(staleIdentifier);
        const ItemIdentifier newParent = currentLocked(staleParent);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        auto item = store_->item(identifier);
        if (!item || item->deleting || identifier == ItemIdentifier::rootContainer())
            return errors::nonExistentItem(identifier);
        const auto folder = store_->item(newParent);
        if (!folder || folder->deleting)
            return errors::nonExistentItem(newParent);
        if (!folder->isFolder())
            return error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(newParent.text()));
        if (!validName(newName))
            return error(ErrorCode::InvalidName, QStringLiteral("“%1” cannot name an item").arg(newName));
        // No folder goes into itself (a file is nobody's ancestor).
        for (auto above = item->isFolder() ? folder : std::nullopt; above; above = store_->item(above->parent)) {
            if (above->identifier == identifier)
                return error(ErrorCode::InvalidName, QStringLiteral("A folder cannot go into itself"));
            if (above->identifier == ItemIdentifier::rootContainer())
                break;
        }
        if (const auto sibling = store_->visibleChildNamed(newParent, newName); sibling && sibling->identifier != identifier)
            return error(ErrorCode::NameTaken, QStringLiteral("“%1” exists").arg(newName));
        ItemFields fields;
        // A name the local tree shows in place of the service's maps back to it.
        const QString filename = newName == item->localName ? item->filename : newName;
        if (filename != item->filename)
            fields |= ItemField::Filename;
        if (newParent != item->parent)
            fields |= ItemField::ParentItemIdentifier;
        if (!fields && newName == item->localName)
            return {};
        const ReplicaItem before = *item;
        item->filename = filename;
        item->localName = newName;
        item->parent = newParent;
        const auto stored = store_->transaction([&] {
            if (!store_->updateItem(*item, before))
                return false;
            if (fields && !item->localOnly)
                addChangeLocked({ 0, identifier, ChangeKind::Modify, fields });
            return true;
        });
        if (!stored.ok())
            return stored.error();
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::replaceItem(const ItemIdentifier& staleSource, const ItemIdentifier& staleTarget)
{
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier sourceIdentifier = currentLocked(staleSource);
        const ItemIdentifier targetIdentifier = currentLocked(staleTarget);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        auto source = store_->item(sourceIdentifier);
        auto target = store_->item(targetIdentifier);
        if (!source || source->deleting)
            return errors::nonExistentItem(sourceIdentifier);
        if (!target || target->deleting)
            return errors::nonExistentItem(targetIdentifier);
        if (source->kind != ReplicaKind::File || target->kind != ReplicaKind::File || !source->dirty
            || sourceIdentifier == targetIdentifier)
            return error(ErrorCode::NotAFolder, QStringLiteral("%1 cannot replace %2").arg(sourceIdentifier.text(), targetIdentifier.text()));
        const QString from = dirtyPath(*source);
        // The target's dirty copy, and the mark it may hold, give way to the source's.
        store_->commitWaiting();
        if (!inDirtyFolder(*target, [&] { return moveFile(from, dirtyPath(*target)); }))
            return error(ErrorCode::Storage, QStringLiteral("The bytes of %1 cannot be moved").arg(sourceIdentifier.text()));
        if (sharedCopyLocked(sourceIdentifier))
            sharedCopies_.insert(targetIdentifier.text());
        QFile::remove(cleanPath(*target));
        target->dirty = true;
        target->materialised = true;
        target->size = QFileInfo(dirtyPath(*target)).size();
        target->modified = source->modified;
        // The source's creation already went: the service's copy is deleted
        // once it is answered; else the source was never anywhere but here.
        bool sourceSent = !isLocal(sourceIdentifier);
        bool targetCreated = !isLocal(targetIdentifier);
        for (const PendingChange& change : store_->changes()) {
            if (change.identifier == sourceIdentifier && schedule_->isInFlight(change.id))
                sourceSent = true;
            if (change.identifier == targetIdentifier && change.kind == ChangeKind::Create)
                targetCreated = true;
        }
        const auto stored = store_->transaction([&] {
            if (!store_->putItem(*target))
                return false;
            if (!target->localOnly)
                addChangeLocked(targetCreated ? PendingChange { 0, targetIdentifier, ChangeKind::Modify,
                                                    ItemField::Contents | ItemField::ContentModificationDate }
                                              : PendingChange { 0, targetIdentifier, ChangeKind::Create, {} });
            if (!sourceSent || source->localOnly)
                return removeSubtree(sourceIdentifier);
            // Its later changes (a flush after an fsync) were about the
            // bytes the target has now: only the deletion is left to send.
            for (const PendingChange& change : store_->changesFor(sourceIdentifier)) {
                if (!schedule_->isInFlight(change.id) && !store_->removeChange(change.id))
                    return false;
            }
            source->deleting = true;
            return store_->putItem(*source) && store_->addChange({ 0, sourceIdentifier, ChangeKind::Delete, {} }) != 0;
        });
        if (!stored.ok())
            return stored.error();
        ++generations_[targetIdentifier.text()];
        // Writers of the source (a close not yet released) now write the target.
        if (const auto writers = writers_.find(sourceIdentifier.text()); writers != writers_.end()) {
            writers_[targetIdentifier.text()] += writers->second;
            writers_.erase(sourceIdentifier.text());
        }
        if (identifierObserver_)
            identifierObserver_(sourceIdentifier, targetIdentifier);
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::setModificationDate(const ItemIdentifier& identifier, std::int64_t milliseconds)
{
    return setModificationTime(identifier, milliseconds * 1'000'000);
}

foundation::Result<void> SyncEngine::setMode(const ItemIdentifier& staleIdentifier, int mode)
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier identifier = currentLocked(staleIdentifier);
    if (disconnected_ || stopped_)
        return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
    const auto before = store_->item(identifier);
    if (!before || before->deleting)
        return errors::nonExistentItem(identifier);
    // A copier sets the same bits twice (on its temporary, then on the file):
    // the second writes nothing.
    if (before->localMode == (mode & 0777))
        return {};
    ReplicaItem item = *before;
    item.localMode = mode & 0777;
    // On bytes not yet sent, the dirty copy keeps the mode until the next
    // commit (a copier's rename mostly comes next): one commit less per file.
    const bool kept = keepOnDirtyCopy(item);
    const auto stored = store_->transaction(
        [&] { return store_->updateItem(item, *before); }, kept ? ReplicaStore::Commit::Later : ReplicaStore::Commit::Now);
    if (!stored.ok())
        return stored.error();
    return {};
}

bool SyncEngine::keepOnDirtyCopy(const ReplicaItem& item, const QString* knownCopy) const
{
    // Only what queueUnsentLocked takes back after a restart.
    if (item.kind != ReplicaKind::File || !item.dirty || item.localOnly || item.deleting)
        return false;
    const QString copy = knownCopy ? *knownCopy : dirtyPath(item);
    if (dirtycopy::mark(copy, { item.identifier.text().toUtf8(), item.localMode }))
        return true;
    // A mark left from before would hold an older mode than the row's.
    dirtycopy::unmark(copy);
    return false;
}

void SyncEngine::keepLocalTime(ReplicaItem& item, bool ours)
{
    if (!item.localModified)
        return;
    // A folder's date follows its children on the service; a file's, its contents.
    if (ours || item.isFolder() || item.version.contentVersion == item.localModifiedVersion) {
        item.localModifiedVersion = item.version.contentVersion;
        item.modified = *item.localModified / 1'000'000;
    } else {
        item.localModified.reset();
        item.localModifiedVersion.clear();
    }
}

foundation::Result<void> SyncEngine::setModificationTime(const ItemIdentifier& staleIdentifier, std::int64_t nanoseconds)
{
    const std::int64_t milliseconds = nanoseconds / 1'000'000;
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(staleIdentifier);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        const auto before = store_->item(identifier);
        if (!before || before->deleting)
            return errors::nonExistentItem(identifier);
        // The time it shows already: nothing to store or send. (Bytes being
        // written may have moved their copy's time since: set again then.)
        if (!before->dirty && before->localModified == nanoseconds && before->modified == milliseconds
            && before->localModifiedVersion == before->version.contentVersion)
            return {};
        auto item = before;
        item->modified = milliseconds;
        item->localModified = nanoseconds;
        item->localModifiedVersion = item->version.contentVersion;
        bool kept = false;
        if (item->dirty) {
            // The dirty copy keeps it too, so that its close hands this time
            // over; and, with its mark, until the next commit.
            const std::int64_t seconds = nanoseconds / 1'000'000'000 - (nanoseconds % 1'000'000'000 < 0 ? 1 : 0);
            const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(seconds), long(nanoseconds - seconds * 1'000'000'000) } };
            const QString copy = dirtyPath(*item);
            if (::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0) == 0)
                kept = keepOnDirtyCopy(*item, &copy);
            else
                dirtycopy::unmark(copy);
        }
        const auto stored = store_->transaction([&] {
            if (!store_->updateItem(*item, *before))
                return false;
            if (!item->localOnly)
                addChangeLocked({ 0, identifier, ChangeKind::Modify, ItemField::ContentModificationDate });
            return true;
        }, kept ? ReplicaStore::Commit::Later : ReplicaStore::Commit::Now);
        if (!stored.ok())
            return stored.error();
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::removeItem(const ItemIdentifier& staleIdentifier)
{
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(staleIdentifier);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        auto item = store_->item(identifier);
        if (!item || item->deleting || identifier == ItemIdentifier::rootContainer())
            return errors::nonExistentItem(identifier);
        bool sent = !isLocal(identifier);
        for (const PendingChange& change : store_->changesFor(identifier)) {
            if (schedule_->isInFlight(change.id))
                sent = true;
        }
        const auto stored = store_->transaction([&] {
            // Never seen by the service (or kept here only): nothing to tell it.
            if (!sent || item->localOnly)
                return removeSubtree(identifier);
            item->deleting = true;
            return store_->putItem(*item) && store_->addChange({ 0, identifier, ChangeKind::Delete, {} }) != 0;
        });
        if (!stored.ok())
            return stored.error();
    }
    pump();
    return {};
}

} // namespace tessra::fileprovider
