// The engine's side of the content cache: its lock, and the fetches it asks the extension for.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ContentCache.h"

#include <tessra/fileprovider/Errors.h>

namespace tessra::fileprovider {

QString SyncEngine::contentPath(const ReplicaItem& item) const
{
    return content_->contentPath(item);
}

qint64 SyncEngine::contentSize(const ReplicaItem& item) const
{
    return content_->contentSize(item);
}

// ---- Contents

ProgressPtr SyncEngine::materialise(
    const ItemIdentifier& staleIdentifier, Handler<QString> completion, std::shared_ptr<ArrivingContents> arriving)
{
    // Callers answered early get this placeholder; once a fetch starts it is replaced by the
    // extension's own progress.
    auto progress = foundation::Progress::create();
    auto self = shared_from_this();
    std::optional<ItemVersion> version;
    std::optional<foundation::Result<QString>> early;
    ItemIdentifier identifier = staleIdentifier;
    {
        std::lock_guard lock(mutex_);
        // A caller may still hold the identifier the item had before its creation was answered.
        identifier = currentLocked(staleIdentifier);
        const auto item = store_->item(identifier);
        // The order of the cases matters: content already here is looked for before the stop is
        // checked, so a materialised or dirty file still opens while the domain is disconnected.
        // Only an item that needs a fetch is refused then.
        if (!item || item->deleting)
            early.emplace(errors::nonExistentItem(identifier));
        else if (item->isFolder())
            early.emplace(error(ErrorCode::NotAFolder, QStringLiteral("%1 is a folder").arg(identifier.text())));
        else if (item->dirty || item->materialised || item->kind == ReplicaKind::Symlink) {
            content_->noteUsed(identifier);
            early.emplace(content_->contentPath(*item));
        }
        else if (isStopped())
            early.emplace(error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected")));
        else
            version = item->version;
    }
    // Answered after the lock is let go, in the caller's thread and before this method returns, so
    // the handler never runs under the lock.
    if (early) {
        completion(*early);
        return progress;
    }
    Request request;
    request.arriving = std::move(arriving);
    progress = options_.extension->fetchContents(identifier, version, request,
        [self, identifier, completion = std::move(completion)](foundation::Result<FetchedContents> fetched) mutable {
            // The answer may come in a thread of the extension's; storing it moves to the engine's
            // queue. The captured `self` keeps the engine alive until then.
            self->queue_.async([self, identifier, fetched = std::move(fetched), completion = std::move(completion)]() mutable {
                if (!fetched.ok()) {
                    completion(fetched.error());
                    return;
                }
                completion(self->keepFetched(identifier, fetched.value()));
            });
        });
    return progress;
}

// Maps the identifier a second time, since the item's creation may have been answered while the
// fetch ran.
foundation::Result<QString> SyncEngine::keepFetched(const ItemIdentifier& staleIdentifier, const FetchedContents& fetched)
{
    std::lock_guard lock(mutex_);
    return content_->keepFetched(currentLocked(staleIdentifier), fetched);
}

foundation::Result<void> SyncEngine::evict(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    return content_->evict(identifier);
}

// Takes the identifier the reader holds, even one from before the creation was answered;
// `endReading` maps it the same way.
void SyncEngine::beginReading(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    content_->beginReading(currentLocked(identifier));
}

void SyncEngine::endReading(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    content_->endReading(currentLocked(identifier));
}

// The function returned takes no lock, so it must be called with `mutex_` held. It holds a bare
// `this` and must not outlive the engine.
std::function<ItemIdentifier(const ItemIdentifier&)> SyncEngine::currentIdentifier() const
{
    return [this](const ItemIdentifier& identifier) { return currentLocked(identifier); };
}

// The list is taken under the lock and the folders are removed after it, so slow disk work holds
// up no other caller.
void SyncEngine::removeEmptiedFolders()
{
    std::vector<QString> folders;
    {
        std::lock_guard lock(mutex_);
        folders = content_->takeEmptiedFolders();
    }
    ContentCache::removeFolders(folders);
}

} // namespace tessra::fileprovider
