// Local changes as the engine takes them: under its lock, refused while it
// is stopped, identifiers mapped to the current ones; `LocalChanges` stores
// each, and what it queued is sent once the lock is let go.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ContentCache.h"
#include "LocalChanges.h"

namespace tessra::fileprovider {

// Reads `disconnectReason_`, so it is called with `mutex_` held.
foundation::Error SyncEngine::disconnectedError() const
{
    return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
}

foundation::Result<ItemIdentifier> SyncEngine::createItem(
    const ItemIdentifier& parent, const QString& name, ReplicaKind kind, const QString& symlinkTarget)
{
    // No descriptor is asked for, so a new file is prepared without being handed open to the
    // caller.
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
    // Built before the return below, which moves the item out of `made`.
    const QString path = content_->dirtyFolder(made.value()) + u'/' + name;
    return NewFile { std::move(made).value(), path, fd };
}

foundation::Result<ReplicaItem> SyncEngine::make(const ItemIdentifier& staleParent, const QString& name,
    ReplicaKind kind, const QString& symlinkTarget, bool writing, int* openFile)
{
    ReplicaItem item;
    int fd = -1;
    // Runs before the lock is taken, so preparing the file holds up nobody. Whether `openFile` was
    // given decides if it is left open in `fd`.
    if (auto failure = local_->prepareNewFile(item, name, kind, openFile != nullptr, fd))
        return *failure;
    item.symlinkTarget = symlinkTarget;
    std::unique_lock lock(mutex_);
    // A folder made a moment ago may have its service identifier by now.
    const ItemIdentifier parent = currentLocked(staleParent);
    // The stop is checked under the same lock that stores the item, so none is stored once the
    // engine has stopped.
    const auto stored = disconnected_ || stopped_ ? foundation::Result<void>(disconnectedError()) : local_->storeNew(item, parent, writing);
    lock.unlock();
    if (!stored.ok()) {
        // What was prepared ahead of the lock has to be undone when the item was refused or could
        // not be stored.
        LocalChanges::discardNewFile(*content_, item, openFile != nullptr, fd);
        return stored.error();
    }
    // A file goes when its writer closes it (its row may wait for that
    // close's commit, its copy names it meanwhile).
    if (kind != ReplicaKind::File)
        pump();
    // Set only on success: after a failure the caller's descriptor keeps the value it had, -1 in
    // `createFileForWriting`.
    if (openFile)
        *openFile = fd;
    return item;
}

// Sends nothing: what is written is queued by `closeWritten`.
foundation::Result<QString> SyncEngine::openForWriting(const ItemIdentifier& staleIdentifier)
{
    std::lock_guard lock(mutex_);
    if (disconnected_ || stopped_)
        return disconnectedError();
    return local_->openForWriting(currentLocked(staleIdentifier));
}

foundation::Result<void> SyncEngine::closeWritten(const ItemIdentifier& stale, bool finished)
{
    // Comes first and whatever the engine's state, so a writer is ended even when the change is
    // then refused as disconnected. It takes the lock itself, hence the call outside the block
    // below; the identifier is mapped again there, as it may change between the two.
    if (finished)
        endWriting(stale);
    {
        std::lock_guard lock(mutex_);
        if (disconnected_ || stopped_)
            return disconnectedError();
        const auto queued = local_->storeWritten(currentLocked(stale));
        if (!queued.ok())
            return queued.error();
        // Stored, but with nothing queued: a success that needs no `pump`.
        if (!queued.value())
            return {};
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::commitAnswered()
{
    std::lock_guard lock(mutex_);
    // The error is read under the same lock as the commit, so it is still the one this commit
    // left. Unlike the changes here, this is not refused while the engine is stopped.
    if (!store_->commitWaiting())
        return error(ErrorCode::Storage, store_->lastError());
    return {};
}

// Folders are cleared only when `finishWriting` says so, and after the lock is let go, because
// `removeEmptiedFolders` takes it again.
void SyncEngine::endWriting(const ItemIdentifier& stale)
{
    {
        std::lock_guard lock(mutex_);
        // A writer may still hold the identifier the item had when it opened.
        if (!local_->finishWriting(currentLocked(stale)))
            return;
    }
    removeEmptiedFolders();
}

foundation::Result<void> SyncEngine::moveItem(
    const ItemIdentifier& staleIdentifier, const ItemIdentifier& staleParent, const QString& newName)
{
    {
        std::lock_guard lock(mutex_);
        if (disconnected_ || stopped_)
            return disconnectedError();
        // Both identifiers are mapped under one lock with the move, so neither can change before
        // it is stored. A false value means nothing was queued to send.
        const auto queued = local_->move(currentLocked(staleIdentifier), currentLocked(staleParent), newName);
        if (!queued.ok())
            return queued.error();
        if (!queued.value())
            return {};
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::replaceItem(const ItemIdentifier& staleSource, const ItemIdentifier& staleTarget)
{
    {
        std::lock_guard lock(mutex_);
        if (disconnected_ || stopped_)
            return disconnectedError();
        const auto replaced = local_->replace(currentLocked(staleSource), currentLocked(staleTarget));
        if (!replaced.ok())
            return replaced.error();
    }
    // A replacement reports only success or failure, so every success is followed by a `pump`.
    pump();
    return {};
}

foundation::Result<void> SyncEngine::setModificationDate(const ItemIdentifier& identifier, std::int64_t milliseconds)
{
    // Times are kept in nanoseconds: 1,500 ms is passed on as 1,500,000,000 ns.
    return setModificationTime(identifier, milliseconds * 1'000'000);
}

foundation::Result<void> SyncEngine::setMode(const ItemIdentifier& staleIdentifier, int mode)
{
    std::lock_guard lock(mutex_);
    if (disconnected_ || stopped_)
        return disconnectedError();
    // No `pump` follows, so a change of mode starts no sending by itself.
    return local_->setMode(currentLocked(staleIdentifier), mode);
}

foundation::Result<void> SyncEngine::setModificationTime(const ItemIdentifier& staleIdentifier, std::int64_t nanoseconds)
{
    {
        std::lock_guard lock(mutex_);
        if (disconnected_ || stopped_)
            return disconnectedError();
        const auto queued = local_->setModificationTime(currentLocked(staleIdentifier), nanoseconds);
        if (!queued.ok())
            return queued.error();
        // As with a move, only a change that was queued wakes the sending.
        if (!queued.value())
            return {};
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::removeItem(const ItemIdentifier& staleIdentifier)
{
    {
        std::lock_guard lock(mutex_);
        if (disconnected_ || stopped_)
            return disconnectedError();
        const auto removed = local_->remove(currentLocked(staleIdentifier));
        if (!removed.ok())
            return removed.error();
    }
    // Called outside the block, once the lock is let go, as after the other changes.
    pump();
    return {};
}

} // namespace tessra::fileprovider
