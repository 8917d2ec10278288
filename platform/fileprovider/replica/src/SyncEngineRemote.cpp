// Applying the service's changes: updates and deletions, conflicts kept as copies.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ChangeSchedule.h"
#include "ContentCache.h"
#include "EngineSupport.h"
#include "FolderImporter.h"
#include "LocalChanges.h"
#include "RemoteChanges.h"
#include "Reconciliation.h"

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

namespace {

// Gathers what one enumeration reports and hands it over in a single call once the enumeration
// ends. Items and deletions may come in several portions, from whatever thread the enumerator
// uses, so both lists are kept under mutex_. On success finish_ gets an anchor and no error, on
// failure an error and no anchor.
class ChangesObserver final : public ChangeObserver {
public:
    using Finish = std::function<void(std::vector<ItemPtr>, std::vector<ItemIdentifier>, std::optional<SyncAnchor>,
        bool, std::optional<foundation::Error>)>;
    explicit ChangesObserver(Finish finish)
        : finish_(std::move(finish))
    {
    }
    void didUpdateItems(std::vector<ItemPtr> items) override
    {
        std::lock_guard lock(mutex_);
        for (auto& item : items)
            updated_.push_back(std::move(item));
    }
    void didDeleteItems(std::vector<ItemIdentifier> identifiers) override
    {
        std::lock_guard lock(mutex_);
        for (auto& identifier : identifiers)
            deleted_.push_back(std::move(identifier));
    }
    void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) override { end(anchor, moreComing, std::nullopt); }
    void finishEnumeratingWithError(const foundation::Error& error) override { end(std::nullopt, false, error); }

private:
    void end(std::optional<SyncAnchor> anchor, bool more, std::optional<foundation::Error> error)
    {
        // The first ending wins and a later one is dropped. The callback given by startChanges
        // moves its completion out when it runs, so a second run would find it empty.
        if (ended_.exchange(true))
            return;
        std::vector<ItemPtr> updated;
        std::vector<ItemIdentifier> deleted;
        {
            // The lists are taken out under the lock, but finish_ runs after it is released, so
            // the callback never runs with mutex_ held.
            std::lock_guard lock(mutex_);
            updated.swap(updated_);
            deleted.swap(deleted_);
        }
        finish_(std::move(updated), std::move(deleted), std::move(anchor), more, std::move(error));
    }
    Finish finish_;
    std::mutex mutex_;
    std::vector<ItemPtr> updated_;
    std::vector<ItemIdentifier> deleted_;
    std::atomic<bool> ended_ { false };
};

} // namespace

// Reads the service's changes after the anchor batch by batch, each stored before the next is
// asked for. The completion runs at once on the caller's thread when no enumerator can be had,
// otherwise on queue_, after the last batch or the first failure. The caller must not hold mutex_,
// which is taken again for each batch.
void SyncEngine::startChanges(const SyncAnchor& anchor, Handler<void> completion)
{
    auto enumerator = options_.extension->enumerator(ItemIdentifier::workingSet(), Request {});
    if (!enumerator.ok()) {
        completion(enumerator.error());
        return;
    }
    auto self = shared_from_this();
    auto changes = enumerator.value();
    // The callback holds the enumerator and the engine, so both outlive this function until the
    // enumeration ends.
    auto observer = std::make_shared<ChangesObserver>([self, changes, completion = std::move(completion)](
                                                          std::vector<ItemPtr> updated, std::vector<ItemIdentifier> deleted,
                                                          std::optional<SyncAnchor> next, bool more,
                                                          std::optional<foundation::Error> failure) mutable {
        self->queue_.async([self, changes, updated = std::move(updated), deleted = std::move(deleted), next, more,
                               failure, completion = std::move(completion)]() mutable {
            changes->invalidate();
            if (failure) {
                TESSRA_LOG_ERROR(self->logger_, "synchronise", QStringLiteral("change enumeration failed: ") + failure->description());
                completion(*failure);
                return;
            }
            foundation::Result<void> stored;
            {
                std::lock_guard lock(self->mutex_);
                // The batch and the anchor after it, or neither.
                stored = self->store_->transaction([&] {
                    // One refused row returns false and ends the transaction before setAnchor. The
                    // stored anchor then still stands before this batch, so its changes are not
                    // passed over by a later read from it.
                    for (const ItemPtr& item : updated) {
                        if (item && !self->remote_->applyUpdate(*item))
                            return false;
                    }
                    for (const ItemIdentifier& identifier : deleted) {
                        if (!self->remote_->applyDeletion(identifier))
                            return false;
                    }
                    return self->store_->setAnchor(*next);
                });
            }
            if (!stored.ok()) {
                completion(stored.error());
                return;
            }
            // Applying a batch may have left notices. They are told here, after the lock is
            // released, because tellNotices takes mutex_ itself.
            self->tellNotices();
            if (more) {
                // The next batch starts from the anchor just stored and takes the completion
                // along, so the caller hears once for the whole run. With anchors 5, 8 and 9, the
                // batches after 5 and 8 are stored before the completion is called.
                self->startChanges(*next, std::move(completion));
                return;
            }
            completion({});
            self->pump();
        });
    });
    changes->enumerateChanges(observer, anchor);
}

// Tells whether the service's item holds what a change of an earlier run sent for this identifier.
// Size and date in milliseconds must both match: 1200 bytes dated 5000 match a change sent with
// 1200 and 5000, but not one with 1201. An item that lacks either value never matches.
bool SyncEngine::sentBeforeThisRunLocked(const ItemIdentifier& identifier, const Item& item) const
{
    const auto size = item.documentSize();
    const auto date = item.contentModificationDate();
    if (sentBeforeThisRun_.empty() || !size || !date)
        return false;
    for (const PendingChange& change : store_->changesFor(identifier)) {
        const auto sent = sentBeforeThisRun_.find(change.id);
        if (sent != sentBeforeThisRun_.end() && sent->second.size == *size && sent->second.modified == date->toMSecsSinceEpoch())
            return true;
    }
    return false;
}

// Finds the local file whose creation an earlier run sent and whose answer was not recorded. The
// service's item has an identifier the replica cannot look up, so folder and name (as a digest),
// size and date are compared instead.
std::optional<ItemIdentifier> SyncEngine::sentCreationLocked(const Item& item) const
{
    const auto size = item.documentSize();
    const auto date = item.contentModificationDate();
    if (sentBeforeThisRun_.empty() || !size || !date)
        return std::nullopt;
    const QByteArray place = placeHash(item.parentItemIdentifier(), item.filename());
    for (const auto& [id, sent] : sentBeforeThisRun_) {
        // An empty createdAt marks an entry that cannot be matched by place, so it is passed over.
        if (sent.createdAt.isEmpty() || sent.createdAt != place || sent.size != *size || sent.modified != date->toMSecsSinceEpoch())
            continue;
        const auto change = store_->change(id);
        if (!change || change->kind != ChangeKind::Create)
            continue;
        const auto local = store_->item(change->identifier);
        // The row must still be an unsent local file: dirty, without any version from the service,
        // and not being deleted. Anything else has moved on since, and must not be tied to this
        // item.
        if (local && local->dirty && local->kind == ReplicaKind::File && local->version == ItemVersion {} && !local->deleting)
            return local->identifier;
    }
    return std::nullopt;
}

// Notes that the service's changes were read in this run, which lets takeReadyLocked release the
// changes held back in sentBeforeThisRun_. The first call does the work and later ones return
// early.
void SyncEngine::remoteAsked()
{
    {
        std::lock_guard lock(mutex_);
        if (remoteAskedThisRun_)
            return;
        remoteAskedThisRun_ = true;
    }
    pump();
}

void SyncEngine::tellNotices()
{
    std::vector<std::pair<QString, QString>> notices;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list under the lock, so two callers cannot tell the same notice
        // twice, and notify runs without the lock.
        notices.swap(notices_);
    }
    for (const auto& [title, text] : notices) {
        if (options_.notify)
            options_.notify(title, text);
    }
}

// Gives an item another identifier in the store first, then in everything that keeps identifiers
// in memory. If the store refuses, it returns false before local changes, writers or renamedTo_
// are touched. The caller holds mutex_.
bool SyncEngine::renameLocked(const ItemIdentifier& from, const ItemIdentifier& to)
{
    // Rows change without the observer hearing of each: nothing gathered holds.
    importer_->spoilGathered();
    if (!store_->renameIdentifier(from, to))
        return false;
    local_->renamed(from, to);
    content_->moveWriters(from, to);
    renamedTo_[from.text()] = to.text();
    if (identifierObserver_)
        identifierObserver_(from, to);
    return true;
}

// Follows renames to the identifier in use now: with a renamed to b and b to c, a gives c. An
// identifier never renamed comes back unchanged. The limit of 16 steps ends the walk even if
// renames form a ring.
ItemIdentifier SyncEngine::currentLocked(const ItemIdentifier& identifier) const
{
    QString text = identifier.text();
    for (int hops = 0; hops < 16; ++hops) {
        const auto next = renamedTo_.find(text);
        if (next == renamedTo_.end())
            break;
        text = next->second;
    }
    return ItemIdentifier(text);
}

// Removes an item and all below it, children first, so no child row is left without its parent. A
// row already gone counts as done; the first failure in the store stops the walk and gives false.
bool SyncEngine::removeSubtree(const ItemIdentifier& identifier)
{
    for (const ReplicaItem& child : store_->children(identifier)) {
        if (!removeSubtree(child.identifier))
            return false;
    }
    const auto item = store_->item(identifier);
    if (!item)
        return true;
    // The paths are worked out from the row, so the files go while it is still at hand.
    if (!item->contentFile.isEmpty()) {
        QFile::remove(content_->cleanPath(*item));
        QDir(content_->dirtyFolder(*item)).removeRecursively();
    }
    for (const PendingChange& change : store_->changesFor(identifier)) {
        // A change in flight keeps its row, since its answer is still to come and handleAnswers
        // deals with it then.
        if (!schedule_->isInFlight(change.id) && !store_->removeChange(change.id))
            return false;
    }
    local_->forget(identifier);
    return store_->removeItem(identifier);
}

} // namespace tessra::fileprovider
