// Applying the service's changes: updates and deletions, conflicts kept as copies.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ChangeSchedule.h"
#include "EngineSupport.h"
#include "GatheredChildren.h"
#include "ListingState.h"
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
        if (ended_.exchange(true))
            return;
        std::vector<ItemPtr> updated;
        std::vector<ItemIdentifier> deleted;
        {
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

void SyncEngine::startChanges(const SyncAnchor& anchor, Handler<void> completion)
{
    auto enumerator = options_.extension->enumerator(ItemIdentifier::workingSet(), Request {});
    if (!enumerator.ok()) {
        completion(enumerator.error());
        return;
    }
    auto self = shared_from_this();
    auto changes = enumerator.value();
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
                    for (const ItemPtr& item : updated) {
                        if (item && !self->applyUpdate(*item))
                            return false;
                    }
                    for (const ItemIdentifier& identifier : deleted) {
                        if (!self->applyDeletion(identifier))
                            return false;
                    }
                    return self->store_->setAnchor(*next);
                });
            }
            if (!stored.ok()) {
                completion(stored.error());
                return;
            }
            self->tellNotices();
            if (more) {
                self->startChanges(*next, std::move(completion));
                return;
            }
            completion({});
            self->pump();
        });
    });
    changes->enumerateChanges(observer, anchor);
}

bool SyncEngine::applyUpdate(const Item& item, const ReplicaItem* fields, bool mayBeNew)
{
    if (!item.itemIdentifier().isWellFormed() || item.itemIdentifier() == ItemIdentifier::rootContainer())
        return true;
    // An item new here under a name free in its folder is added as it is,
    // in one statement that tells whether it was.
    if (mayBeNew && isValidLocalName(item.filename())) {
        ReplicaItem added = fields ? *fields : fieldsFrom(item, std::nullopt);
        added.localName = added.filename;
        const auto isNew = store_->addIfNewAndFree(added);
        if (!isNew)
            return false;
        if (*isNew)
            return true;
    }
    auto existing = store_->item(item.itemIdentifier());
    if (!existing) {
        const auto adopted = adoptOwnCreation(item);
        if (!adopted)
            return false;
        if (*adopted)
            existing = store_->item(item.itemIdentifier());
    }
    reconciliation::RemoteEditFacts facts;
    facts.item = localState(existing);
    // The bytes an earlier run sent without hearing the answer are no other
    // computer's edit: the version moves on to them, the local bytes stay.
    facts.contentsDiffer = existing && item.itemVersion().contentVersion != existing->version.contentVersion
        && !(existing->dirty && sentBeforeThisRunLocked(existing->identifier, item));
    // Asked only where it can matter: the store is read for each change in flight.
    facts.sending = existing && existing->dirty && existing->kind == ReplicaKind::File && isSendingLocked(existing->identifier);
    const reconciliation::RemoteEditPlan plan = reconciliation::decideRemoteEdit(facts);
    if (plan.conflict == reconciliation::RemoteConflict::KeepBothNow)
        return keepAsConflictCopy(*existing, fieldsFrom(item, std::nullopt));
    if (plan.conflict == reconciliation::RemoteConflict::HoldForAnswer)
        remoteWhileSending_.insert_or_assign(existing->identifier.text(), fieldsFrom(item, std::nullopt));
    if (plan.keepLocal) {
        // A local deletion, and local bytes the service's answer to them
        // will settle, win; only the version moves on (see decideRemoteEdit).
        ReplicaItem kept = *existing;
        if (!plan.keepVersion)
            kept.version = item.itemVersion();
        kept.capabilities = item.capabilities();
        keepLocalTime(kept, true);
        return store_->putItem(kept, existing);
    }
    const bool movedLocally = existing && !store_->changesFor(existing->identifier).empty();
    ReplicaItem updated = fromItem(item, existing);
    if (movedLocally) {
        updated.parent = existing->parent;
        updated.filename = existing->filename;
        updated.localName = existing->localName;
    }
    if (existing && updated.parent != existing->parent && liesAtOrBelow(updated.parent, existing->identifier)) {
        // A service that names an ancestor as the item's child would make a
        // cycle no listing ever leaves: the item stays where it was.
        TESSRA_LOG_WARNING(logger_, "applyUpdate",
            QStringLiteral("%1 cannot move into %2, which lies below it; it stays where it was")
                .arg(existing->identifier.text(), updated.parent.text()));
        updated.parent = existing->parent;
        updated.filename = existing->filename;
        updated.localName = existing->localName;
    }
    keepLocalTime(updated, false);
    if (existing && existing->materialised && existing->version.contentVersion != updated.version.contentVersion) {
        // The old copy stays on disk until new contents arrived and matched
        // the service's digest (the fetch replaces it); a fetch that fails loses nothing.
        updated.materialised = false;
    }
    return store_->putItem(updated, existing);
}

bool SyncEngine::liesAtOrBelow(ItemIdentifier folder, const ItemIdentifier& ancestor) const
{
    // Bounded: a cycle stored before would otherwise keep the walk going.
    for (int depth = 0; depth < 4096; ++depth) {
        if (folder == ancestor)
            return true;
        if (folder == ItemIdentifier::rootContainer())
            return false;
        const auto above = store_->item(folder);
        if (!above)
            return false;
        folder = above->parent;
    }
    return true;
}

bool SyncEngine::isSendingLocked(const ItemIdentifier& identifier) const
{
    for (const std::int64_t id : schedule_->inFlight()) {
        const auto change = store_->change(id);
        if (change && change->identifier == identifier)
            return true;
    }
    return false;
}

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

bool SyncEngine::isOwnCreation(const ReplicaItem& local, const ItemIdentifier& parent, const QString& filename,
    std::int64_t size, std::int64_t modified) const
{
    return local.kind == ReplicaKind::File && local.parent == parent && local.filename == filename && local.size == size
        && local.modified == modified && modified != 0;
}

std::optional<bool> SyncEngine::adoptOwnCreation(const Item& item)
{
    // A file this computer created whose answer never came (the program
    // ended meanwhile): the service's item of that name, size and time in
    // the same folder is that file, not another one beside it.
    const auto size = item.documentSize();
    const auto date = item.contentModificationDate();
    if (item.contentType() == UTType::folder() || !size || !date || !isValidLocalName(item.filename()))
        return false;
    const auto local = store_->visibleChildNamed(item.parentItemIdentifier(), item.filename());
    if (!local || local->identifier == item.itemIdentifier() || !local->dirty || local->version != ItemVersion {}
        || isSendingLocked(local->identifier)
        || !isOwnCreation(*local, item.parentItemIdentifier(), item.filename(), *size, date->toMSecsSinceEpoch()))
        return false;
    bool created = local->localOnly;
    for (const PendingChange& change : store_->changesFor(local->identifier))
        created = created || change.kind == ChangeKind::Create;
    if (!created)
        return false;
    if (!renameLocked(local->identifier, item.itemIdentifier()))
        return std::nullopt;
    for (const PendingChange& change : store_->changesFor(item.itemIdentifier())) {
        if (change.kind == ChangeKind::Create && !store_->removeChange(change.id))
            return std::nullopt;
    }
    ReplicaItem adopted = *local;
    adopted.identifier = item.itemIdentifier();
    adopted.localOnly = false;
    // The service's item is this file as it was sent: the bytes that follow
    // go over that version, not beside it as another computer's edit.
    adopted.version = item.itemVersion();
    if (!store_->putItem(adopted))
        return std::nullopt;
    // The bytes go up once more over the service's: the same, or the later ones.
    if (store_->addChange(PendingChange { 0, adopted.identifier, ChangeKind::Modify, ItemField::Contents }) == 0)
        return std::nullopt;
    TESSRA_LOG_INFO(logger_, "applyUpdate", QStringLiteral("%1 is this computer's creation %2, whose answer never came")
            .arg(adopted.identifier.text(), local->identifier.text()));
    return true;
}

QString SyncEngine::conflictName(const QString& filename) const
{
    const QString computer = options_.computerName.isEmpty() ? QSysInfo::machineHostName() : options_.computerName;
    return reconciliation::conflictName(filename, computer, nowMilliseconds(clock()));
}

bool SyncEngine::keepAsConflictCopy(const ReplicaItem& local, ReplicaItem remote)
{
    // The service's identifier names the service's version from now on; the
    // local bytes go up as a new file beside it, and what refers to the
    // local file (an open handle, the mount's node) follows them.
    const ItemIdentifier copy = newLocalIdentifier();
    if (!renameLocked(local.identifier, copy))
        return false;
    renamedTo_.erase(local.identifier.text());
    for (const PendingChange& change : store_->changesFor(copy)) {
        if (!store_->removeChange(change.id))
            return false;
    }
    ReplicaItem kept = local;
    kept.identifier = copy;
    kept.version = {};
    kept.filename = conflictName(local.filename);
    kept.localName = uniqueLocalName(kept.parent, kept.filename, copy);
    if (!store_->putItem(kept) || store_->addChange(PendingChange { 0, copy, ChangeKind::Create, {} }) == 0)
        return false;
    remote.localName = uniqueLocalName(remote.parent, remote.filename, remote.identifier);
    if (!store_->putItem(remote))
        return false;
    TESSRA_LOG_INFO(logger_, "keepAsConflictCopy", QStringLiteral("%1 was changed on the service and here; the local bytes go up as %2")
            .arg(local.identifier.text(), kept.filename));
    notices_.emplace_back(options_.domain.displayName(),
        QCoreApplication::translate("SyncEngine", "“%1” was changed elsewhere while you edited it: the other version is "
                                                  "kept under its name, yours as “%2”.")
            .arg(local.localName, kept.localName));
    return true;
}

void SyncEngine::tellNotices()
{
    std::vector<std::pair<QString, QString>> notices;
    {
        std::lock_guard lock(mutex_);
        notices.swap(notices_);
    }
    for (const auto& [title, text] : notices) {
        if (options_.notify)
            options_.notify(title, text);
    }
}

bool SyncEngine::applyDeletion(const ItemIdentifier& identifier)
{
    const auto existing = store_->item(identifier);
    if (!existing || identifier == ItemIdentifier::rootContainer())
        return true;
    // Dirty files below keep their bytes as new items at the top.
    std::vector<ReplicaItem> pending { *existing };
    while (!pending.empty()) {
        ReplicaItem current = pending.back();
        pending.pop_back();
        if (current.dirty && !current.isFolder()) {
            if (current.identifier != identifier)
                current.parent = ItemIdentifier::rootContainer();
            else if (!store_->item(current.parent))
                current.parent = ItemIdentifier::rootContainer();
            if (!keepAsNewItem(current))
                return false;
            continue;
        }
        for (const ReplicaItem& child : store_->children(current.identifier))
            pending.push_back(child);
    }
    return removeSubtree(identifier);
}

bool SyncEngine::keepAsNewItem(ReplicaItem item)
{
    const ItemIdentifier old = item.identifier;
    const ItemIdentifier fresh = newLocalIdentifier();
    if (!renameLocked(old, fresh))
        return false;
    for (const PendingChange& change : store_->changesFor(fresh)) {
        if (!schedule_->isInFlight(change.id) && !store_->removeChange(change.id))
            return false;
    }
    item.identifier = fresh;
    item.version = {};
    item.localName = uniqueLocalName(item.parent, item.filename, fresh);
    if (!store_->putItem(item))
        return false;
    TESSRA_LOG_INFO(logger_, "keepAsNewItem", QStringLiteral("%1 is gone from the service; its local bytes become a new item").arg(old.text()));
    return store_->addChange(PendingChange { 0, fresh, ChangeKind::Create, {} }) != 0;
}

bool SyncEngine::renameLocked(const ItemIdentifier& from, const ItemIdentifier& to)
{
    // Rows change without the observer hearing of each: nothing gathered holds.
    gathered_->spoilAll();
    if (!store_->renameIdentifier(from, to))
        return false;
    const auto generation = generations_.find(from.text());
    if (generation != generations_.end()) {
        generations_[to.text()] = generation->second;
        generations_.erase(generation);
    }
    for (auto* map : { &writers_ }) {
        const auto found = map->find(from.text());
        if (found != map->end()) {
            (*map)[to.text()] = found->second;
            map->erase(found);
        }
    }
    if (const auto taken = takenWhileOpen_.find(from.text()); taken != takenWhileOpen_.end()) {
        takenWhileOpen_[to.text()] = taken->second;
        takenWhileOpen_.erase(taken);
    }
    renamedTo_[from.text()] = to.text();
    if (identifierObserver_)
        identifierObserver_(from, to);
    return true;
}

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

bool SyncEngine::removeSubtree(const ItemIdentifier& identifier)
{
    for (const ReplicaItem& child : store_->children(identifier)) {
        if (!removeSubtree(child.identifier))
            return false;
    }
    const auto item = store_->item(identifier);
    if (!item)
        return true;
    if (!item->contentFile.isEmpty()) {
        QFile::remove(cleanPath(*item));
        QDir(dirtyFolder(*item)).removeRecursively();
    }
    for (const PendingChange& change : store_->changesFor(identifier)) {
        if (!schedule_->isInFlight(change.id) && !store_->removeChange(change.id))
            return false;
    }
    generations_.erase(identifier.text());
    return store_->removeItem(identifier);
}

} // namespace tessra::fileprovider
