#pragma once

#include "Reconciliation.h"

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/fileprovider/Item.h>
#include <tessra/foundation/Clock.h>
#include <tessra/logging/Logger.h>

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tessra::fileprovider {

class ChangeSchedule;

// What the service's changes do to the replica: an item new here, moved,
// renamed or with new contents (a local deletion and local bytes on their
// way win, as decideRemoteEdit says), a deletion (local bytes below become
// new items), a file edited on both sides kept twice (the local bytes as a
// conflicting copy), and this computer's own creation, whose answer never
// came, taken for the service's item.
//
// No lock of its own: every call is made under the engine's lock, inside
// the caller's transaction.
class RemoteChanges {
public:
    // What it asks of the engine, under the engine's lock.
    struct Engine {
        // The item's state as the decisions on answers and edits see it.
        std::function<reconciliation::LocalState(const std::optional<ReplicaItem>&)> localState;
        // The item takes another identifier (what names the old one follows).
        std::function<bool(const ItemIdentifier& from, const ItemIdentifier& to)> rename;
        // The old identifier no longer leads to the new one.
        std::function<void(const ItemIdentifier& from)> forgetRename;
        // The item and everything below it go, with their local copies.
        std::function<bool(const ItemIdentifier& identifier)> removeSubtree;
        // Shown to the user once the engine's lock is let go (title, text).
        std::function<void(const QString& title, const QString& text)> tell;
        // The service's contents of the item are what a change of an earlier
        // run sent, its answer lost.
        std::function<bool(const ItemIdentifier& identifier, const Item& item)> sentBeforeThisRun;
        // The local item whose creation, sent by an earlier run with its
        // answer lost, the service's `item` is (renamed here since or not).
        std::function<std::optional<ItemIdentifier>(const Item& item)> sentCreation;
    };
    struct Naming {
        QString domainName;   // the title of what the user is told
        QString computerName; // in a conflicting copy's name; empty: the host name
        foundation::Clock& clock;
    };
    // `store`: the engine's, which a removal of the domain's data replaces.
    RemoteChanges(const std::unique_ptr<ReplicaStore>& store, const ChangeSchedule& schedule, Naming naming, Engine engine);
    RemoteChanges(const RemoteChanges&) = delete;
    RemoteChanges& operator=(const RemoteChanges&) = delete;

    // `fields`: what fieldsFrom(item, none) gave, made ahead; `mayBeNew`
    // false: the item is known to have a row or its name to be taken.
    bool applyUpdate(const Item& item, const ReplicaItem* fields = nullptr, bool mayBeNew = true);
    bool applyDeletion(const ItemIdentifier& identifier);
    // Local bytes the service no longer has an item for go up as a new item.
    bool keepAsNewItem(ReplicaItem item);
    // A file edited here and on the service: the service's version takes
    // the item, the local bytes become a new file named as a conflicting copy.
    // `remote`: fieldsFrom(the service's item, none).
    bool keepAsConflictCopy(const ReplicaItem& local, ReplicaItem remote);
    // A file made here whose name the service gave meanwhile to another
    // (made on another computer): that one keeps the name, the local file
    // goes up beside it, named as a conflicting copy. `theirs`: its row.
    bool keepBesideTheService(const ReplicaItem& ours, ReplicaItem theirs);
    // The service's newer bytes of a file whose local change was on its way
    // (fieldsFrom), taken by that change's answer, which decides whether both are kept.
    std::optional<ReplicaItem> takeHeldEdit(const ItemIdentifier& identifier);

private:
    bool isSending(const ItemIdentifier& identifier) const;
    // Whether `folder` is `ancestor` or lies below it in the replica.
    bool liesAtOrBelow(ItemIdentifier folder, const ItemIdentifier& ancestor) const;
    // A service item that is this computer's own creation left unanswered:
    // the local item takes its identifier (none: a store failure).
    std::optional<bool> adoptOwnCreation(const Item& item);
    // The same for a creation an earlier run sent (known by its snapshot),
    // also when the local item was renamed or moved before the run ended:
    // the service's item takes the local name, not a place beside it.
    std::optional<bool> adoptSentCreation(const Item& item);
    // The local item `local` becomes the service's `item`.
    bool adopt(const ReplicaItem& local, const Item& item);
    QString conflictName(const QString& filename) const;

    const std::unique_ptr<ReplicaStore>& store_;
    const ChangeSchedule& schedule_;
    Naming naming_;
    Engine engine_;
    logging::Logger logger_;
    std::map<QString, ReplicaItem> heldEdits_;
};

} // namespace tessra::fileprovider
