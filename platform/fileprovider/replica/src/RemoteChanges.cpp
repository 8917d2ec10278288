// Applying the service's changes: updates and deletions, conflicts kept as copies.
#include "RemoteChanges.h"

#include "ChangeSchedule.h"
#include "EngineSupport.h"
#include "ServiceItem.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace tessra::fileprovider {

using namespace enginesupport;

RemoteChanges::RemoteChanges(const std::unique_ptr<ReplicaStore>& store, const ChangeSchedule& schedule, Naming naming, Engine engine)
    : store_(store)
    , schedule_(schedule)
    , naming_(std::move(naming))
    , engine_(std::move(engine))
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("SyncEngine"))
{
}

std::optional<ReplicaItem> RemoteChanges::takeHeldEdit(const ItemIdentifier& identifier)
{
    const auto found = heldEdits_.find(identifier.text());
    if (found == heldEdits_.end())
        return std::nullopt;
    ReplicaItem held = std::move(found->second);
    heldEdits_.erase(found);
    return held;
}

bool RemoteChanges::applyUpdate(const Item& item, const ReplicaItem* fields, bool mayBeNew)
{
    if (!item.itemIdentifier().isWellFormed() || item.itemIdentifier() == ItemIdentifier::rootContainer())
        return true;
    if (const auto adopted = adoptSentCreation(item); !adopted)
        return false;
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
    if (!existing && isValidLocalName(item.filename())) {
        // Its name is held here by a file the service refused to create:
        // most likely for this very name, made on another computer meanwhile.
        if (const auto refused = store_->visibleChildNamed(item.parentItemIdentifier(), item.filename());
            refused && refused->localOnly && refused->kind == ReplicaKind::File && refused->filename == item.filename())
            return keepBesideTheService(*refused, fields ? *fields : fieldsFrom(item, std::nullopt));
    }
    reconciliation::RemoteEditFacts facts;
    facts.item = engine_.localState(existing);
    // The bytes an earlier run sent without hearing the answer are no other
    // computer's edit: the version moves on to them, the local bytes stay.
    facts.contentsDiffer = existing && item.itemVersion().contentVersion != existing->version.contentVersion
        && !(existing->dirty && engine_.sentBeforeThisRun(existing->identifier, item));
    // Asked only where it can matter: the store is read for each change in flight.
    facts.sending = existing && existing->dirty && existing->kind == ReplicaKind::File && isSending(existing->identifier);
    const reconciliation::RemoteEditPlan plan = reconciliation::decideRemoteEdit(facts);
    if (plan.conflict == reconciliation::RemoteConflict::KeepBothNow)
        return keepAsConflictCopy(*existing, fieldsFrom(item, std::nullopt));
    if (plan.conflict == reconciliation::RemoteConflict::HoldForAnswer)
        heldEdits_.insert_or_assign(existing->identifier.text(), fieldsFrom(item, std::nullopt));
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
    ReplicaItem updated = fromItem(*store_, item, existing);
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

bool RemoteChanges::liesAtOrBelow(ItemIdentifier folder, const ItemIdentifier& ancestor) const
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

bool RemoteChanges::isSending(const ItemIdentifier& identifier) const
{
    for (const std::int64_t id : schedule_.inFlight()) {
        const auto change = store_->change(id);
        if (change && change->identifier == identifier)
            return true;
    }
    return false;
}

std::optional<bool> RemoteChanges::adoptOwnCreation(const Item& item)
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
        || isSending(local->identifier)
        || !isOwnCreation(*local, item.parentItemIdentifier(), item.filename(), *size, date->toMSecsSinceEpoch()))
        return false;
    bool created = local->localOnly;
    for (const PendingChange& change : store_->changesFor(local->identifier))
        created = created || change.kind == ChangeKind::Create;
    if (!created)
        return false;
    if (!adopt(*local, item))
        return std::nullopt;
    return true;
}

std::optional<bool> RemoteChanges::adoptSentCreation(const Item& item)
{
    // Asked first: without creations of an earlier run it answers at once,
    // and the store is not read for every item a listing or change brings.
    if (!engine_.sentCreation || item.contentType() == UTType::folder())
        return false;
    const auto identifier = engine_.sentCreation(item);
    if (!identifier || *identifier == item.itemIdentifier() || store_->item(item.itemIdentifier()))
        return false;
    const auto local = store_->item(*identifier);
    if (!local || isSending(local->identifier))
        return false;
    if (!adopt(*local, item))
        return std::nullopt;
    return true;
}

bool RemoteChanges::adopt(const ReplicaItem& local, const Item& item)
{
    if (!engine_.rename(local.identifier, item.itemIdentifier()))
        return false;
    for (const PendingChange& change : store_->changesFor(item.itemIdentifier())) {
        if (change.kind == ChangeKind::Create && !store_->removeChange(change.id))
            return false;
    }
    ReplicaItem adopted = local;
    adopted.identifier = item.itemIdentifier();
    adopted.localOnly = false;
    // The service's item is this file as it was sent: the bytes that follow
    // go over that version, not beside it as another computer's edit.
    adopted.version = item.itemVersion();
    if (!store_->putItem(adopted))
        return false;
    // The bytes go up once more over the service's (the same, or the later
    // ones), and a name or folder given here since goes with them.
    ItemFields fields = ItemField::Contents;
    if (adopted.filename != item.filename())
        fields |= ItemField::Filename;
    if (adopted.parent != item.parentItemIdentifier())
        fields |= ItemField::ParentItemIdentifier;
    if (store_->addChange(PendingChange { 0, adopted.identifier, ChangeKind::Modify, fields }) == 0)
        return false;
    TESSRA_LOG_INFO(logger_, "applyUpdate", QStringLiteral("%1 is this computer's creation %2, whose answer never came")
            .arg(adopted.identifier.text(), local.identifier.text()));
    return true;
}

QString RemoteChanges::conflictName(const QString& filename) const
{
    const QString computer = naming_.computerName.isEmpty() ? QSysInfo::machineHostName() : naming_.computerName;
    return reconciliation::conflictName(filename, computer, nowMilliseconds(naming_.clock));
}

bool RemoteChanges::keepAsConflictCopy(const ReplicaItem& local, ReplicaItem remote)
{
    // The service's identifier names the service's version from now on; the
    // local bytes go up as a new file beside it, and what refers to the
    // local file (an open handle, the mount's node) follows them.
    const ItemIdentifier copy = newLocalIdentifier();
    if (!engine_.rename(local.identifier, copy))
        return false;
    engine_.forgetRename(local.identifier);
    for (const PendingChange& change : store_->changesFor(copy)) {
        if (!store_->removeChange(change.id))
            return false;
    }
    ReplicaItem kept = local;
    kept.identifier = copy;
    kept.version = {};
    kept.filename = conflictName(local.filename);
    kept.localName = uniqueLocalName(*store_, kept.parent, kept.filename, copy);
    if (!store_->putItem(kept) || store_->addChange(PendingChange { 0, copy, ChangeKind::Create, {} }) == 0)
        return false;
    remote.localName = uniqueLocalName(*store_, remote.parent, remote.filename, remote.identifier);
    if (!store_->putItem(remote))
        return false;
    TESSRA_LOG_INFO(logger_, "keepAsConflictCopy", QStringLiteral("%1 was changed on the service and here; the local bytes go up as %2")
            .arg(local.identifier.text(), kept.filename));
    engine_.tell(naming_.domainName,
        QCoreApplication::translate("SyncEngine", "“%1” was changed elsewhere while you edited it: the other version is "
                                                  "kept under its name, yours as “%2”.")
            .arg(local.localName, kept.localName));
    return true;
}

bool RemoteChanges::keepBesideTheService(const ReplicaItem& ours, ReplicaItem theirs)
{
    for (const PendingChange& change : store_->changesFor(ours.identifier)) {
        if (!schedule_.isInFlight(change.id) && !store_->removeChange(change.id))
            return false;
    }
    ReplicaItem kept = ours;
    kept.localOnly = false;
    kept.filename = conflictName(ours.filename);
    kept.localName = uniqueLocalName(*store_, kept.parent, kept.filename, kept.identifier);
    if (!store_->putItem(kept) || store_->addChange(PendingChange { 0, kept.identifier, ChangeKind::Create, {} }) == 0)
        return false;
    theirs.localName = uniqueLocalName(*store_, theirs.parent, theirs.filename, theirs.identifier);
    if (!store_->putItem(theirs))
        return false;
    TESSRA_LOG_INFO(logger_, "keepBesideTheService", QStringLiteral("%1 was also made elsewhere as %2; the local file goes up as %3")
            .arg(ours.identifier.text(), theirs.identifier.text(), kept.filename));
    engine_.tell(naming_.domainName,
        QCoreApplication::translate("SyncEngine", "“%1” was also made elsewhere: the other one is kept under its name, "
                                                  "yours as “%2”.")
            .arg(ours.localName, kept.localName));
    return true;
}

bool RemoteChanges::applyDeletion(const ItemIdentifier& identifier)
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
    return engine_.removeSubtree(identifier);
}

bool RemoteChanges::keepAsNewItem(ReplicaItem item)
{
    const ItemIdentifier old = item.identifier;
    const ItemIdentifier fresh = newLocalIdentifier();
    if (!engine_.rename(old, fresh))
        return false;
    for (const PendingChange& change : store_->changesFor(fresh)) {
        if (!schedule_.isInFlight(change.id) && !store_->removeChange(change.id))
            return false;
    }
    item.identifier = fresh;
    item.version = {};
    item.localName = uniqueLocalName(*store_, item.parent, item.filename, fresh);
    if (!store_->putItem(item))
        return false;
    TESSRA_LOG_INFO(logger_, "keepAsNewItem", QStringLiteral("%1 is gone from the service; its local bytes become a new item").arg(old.text()));
    return store_->addChange(PendingChange { 0, fresh, ChangeKind::Create, {} }) != 0;
}

} // namespace tessra::fileprovider
