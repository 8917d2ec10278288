// The service's answers to the changes sent, stored.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ChangeSchedule.h"
#include "ContentCache.h"
#include "LocalChanges.h"
#include "RemoteChanges.h"
#include "ServiceItem.h"
#include "EngineSupport.h"
#include "Reconciliation.h"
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
#include <chrono>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

using namespace enginesupport;

// Stores what one answer means for the replica. It collects the facts, lets decideAnswer() choose
// an outcome, and then either keeps the change for later or removes it in the same transaction
// that stores the outcome. The caller holds mutex_; work that calls the host or the extension, or
// takes the lock again, is put into later, to be run once the lock is released.
void SyncEngine::answeredLocked(const Answer& answered, std::vector<std::function<void()>>& later)
{
    const PendingChange& change = answered.change;
    const std::optional<foundation::Error>& failure = answered.failure;
    const std::optional<ItemAnswer>& answer = answered.answer;
    const QString& snapshotPath = answered.snapshot;
    const std::uint64_t generation = answered.generation;
    std::optional<std::pair<QString, QString>> notice;
    // The item may have a new identifier by now (a create answered before).
    const auto pending = store_->change(change.id);
    // The change can be gone from the store by the time its answer comes; there is then nothing
    // left to update.
    if (!pending)
        return;
    // The stored change is used from here on, not the one that was sent: its identifier follows a
    // rename made since.
    PendingChange current = *pending;
    auto item = store_->item(current.identifier);
    // The name for messages to the user, read now because the row may be changed or removed below.
    // Without a row the identifier has to do.
    const QString what = item ? item->filename : current.identifier.text();

    // The service's edit that came while this change was on its way.
    const std::optional<ReplicaItem> remote = remote_->takeHeldEdit(current.identifier);
    reconciliation::AnswerFacts facts;
    facts.kind = current.kind;
    facts.fields = current.fields;
    if (failure)
        facts.failure = reconciliation::classify(*failure);
    // The WaitForSignIn branch calls options_.signInNeeded without checking it, so it relies on
    // this fact being true for that outcome.
    facts.signInHandled = bool(options_.signInNeeded);
    facts.item = localState(item);
    facts.remoteEditWaiting = remote.has_value();
    // A snapshot path is there only when bytes went up with the change; an empty one means that
    // only other fields were sent.
    facts.sentContents = !snapshotPath.isEmpty();
    facts.answeredWithItem = answer && answer->item;
    const reconciliation::AnswerPlan plan = reconciliation::decideAnswer(facts);
    using reconciliation::AnswerOutcome;

    // Runs in a transaction of its own. On success both versions are kept and the answer needs
    // nothing more. On failure that transaction is rolled back and the planned outcome below still
    // applies.
    if (plan.keepBothFirst) {
        const auto kept = store_->transaction([&] { return remote_->keepAsConflictCopy(*item, *remote); });
        if (kept.ok()) {
            schedule_->settled(current.id);
            schedule_->forgetResends(current.id);
            later.push_back([this] { tellNotices(); });
            return;
        }
        TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("%1 and the service's edit of it cannot both be kept: %2")
                .arg(current.identifier.text(), kept.error().description()));
    }

    // These outcomes return before the transaction below, so the change keeps its row in the
    // store.
    switch (plan.outcome) {
    case AnswerOutcome::WaitForSignIn:
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 waits for a sign-in: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        waitingForSignIn_ = true;
        // The error is copied, because the answer it belongs to may be gone when this runs.
        later.push_back([this, failure = *failure] { options_.signInNeeded(failure); });
        return;
    case AnswerOutcome::WaitForRoom: {
        // Kept here and tried again; the other changes go on, and the user hears of it once.
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 waits for room on the service: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        waitingForRoom_.insert(current.identifier.text());
        retryLater(current);
        space_->forget();
        // exchange() returns the old value: the first refusal finds false and tells the user, the
        // next ones find true and stay silent. takeAnswerLocked() sets it back to false once
        // contents are taken again.
        const bool tell = !std::exchange(toldServiceFull_, true);
        later.push_back([this, tell, what] {
            space_->refresh();
            if (tell) {
                const QString text = QStringLiteral("The service has no room left: “%1” and later changes that need room "
                                                    "are kept on this computer and sent once there is room.").arg(what);
                TESSRA_LOG_INFO(logger_, "answered", text);
                if (options_.notify)
                    options_.notify(options_.domain.displayName(), text);
            }
        });
        return;
    }
    case AnswerOutcome::RetryLater:
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 tried again later: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        retryLater(current);
        return;
    default:
        break;
    }
    // The change is no longer in flight, whether or not the transaction below succeeds. If that
    // fails, the change is still stored.
    schedule_->settled(current.id);

    // Taken before the transaction because takeAnswerLocked() may turn dirty copies into clean
    // ones, which the database cannot undo by itself.
    const std::size_t cleanedBefore = content_->cleanedMark();
    // Removing the change and storing its effect succeed or fail together. Each false returned
    // below rolls back both, so no change is lost without its outcome being stored.
    const auto result = store_->transaction([&]() -> bool {
        if (!store_->removeChange(current.id))
            return false;
        switch (plan.outcome) {
        case AnswerOutcome::Forgotten:
            return true;
        case AnswerOutcome::Deleted:
        case AnswerOutcome::RemovedHere:
            return removeSubtree(current.identifier);
        case AnswerOutcome::DeletionRefused:
            TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("the deletion of %1 was refused; it is back: %2")
                    .arg(current.identifier.text(), failure->description()));
            // The row was only hidden while the deletion was on its way, so clearing the mark
            // shows the item again. filename stays as it is; only the local name gives way if
            // another item in the folder has it by now.
            item->deleting = false;
            // Its name may have gone to another meanwhile (a file moved over it).
            if (store_->isNameTaken(item->parent, item->localName, item->identifier))
                item->localName = uniqueLocalName(*store_, item->parent, item->filename, item->identifier);
            if (plan.readAfresh) {
                // Edited elsewhere since this computer saw it: that edit
                // stays, and is read afresh from the service.
                if (item->materialised)
                    QFile::remove(content_->cleanPath(*item));
                item->materialised = false;
                // An empty version matches none the service gives, so the row no longer claims to
                // be up to date; with materialised cleared, the contents have to be fetched again
                // too.
                item->version = {};
                notice = { options_.domain.displayName(),
                    QCoreApplication::translate("SyncEngine", "“%1” was changed elsewhere before you deleted it: it is kept "
                                                              "with that change.").arg(item->localName) };
            }
            return store_->putItem(*item);
        case AnswerOutcome::ConflictCopy: {
            // The service took another computer's edit since this one
            // began: the service's stays under the name, these bytes go
            // up beside it.
            ReplicaItem service = *item;
            service.dirty = false;
            service.materialised = false;
            service.localOnly = false;
            service.version = {};
            // A file name of its own keeps the service's contents, once fetched, apart from the
            // bytes this computer edited. The local time is cleared below for the same reason: it
            // belongs to those bytes.
            service.contentFile = newContentFile();
            service.localModified.reset();
            service.localModifiedVersion.clear();
            if (!remote_->keepAsConflictCopy(*item, service))
                return false;
            later.push_back([this] { tellNotices(); });
            return true;
        }
        case AnswerOutcome::KeptAsNewItem:
            return remote_->keepAsNewItem(*item);
        // True commits the removal of the change, so it is not sent again as it was. The item's
        // row is not written and keeps its dirty mark.
        case AnswerOutcome::FailedKeptDirty:
            TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("the change of %1 failed: %2")
                    .arg(current.identifier.text(), failure->description()));
            return true;
        case AnswerOutcome::NotTaken:
            later.push_back([this] { tellNotices(); });
            return notTakenLocked(*item, plan.mayBeOwnCreation, what, notice);
        case AnswerOutcome::Taken:
            // An edit of the service's was held back while this change was on its way. If that
            // edit is version 8 and the answer says 7, it is unclear which contents the service
            // now holds, so it is asked. Equal versions mean the edit was this very upload.
            if (remote && answer->item && remote->version.contentVersion != answer->item->itemVersion().contentVersion) {
                // The answer may give the item its final identifier, and the question has to use
                // that one; an answer without a usable identifier leaves the current one.
                const ItemIdentifier answered = answer->item->itemIdentifier().isWellFormed()
                    ? answer->item->itemIdentifier()
                    : current.identifier;
                later.push_back([this, answered, taken = answer->item->itemVersion()] { recheckTaken(answered, taken); });
            }
            return takeAnswerLocked(current, *item, *answer, snapshotPath, generation);
        // These three returned in the first switch and do not get here.
        case AnswerOutcome::WaitForSignIn:
        case AnswerOutcome::WaitForRoom:
        case AnswerOutcome::RetryLater:
            break;
        }
        return true;
    });
    // Copies made clean since the mark are put back, so that the files agree with the rows the
    // rollback restored.
    if (!result.ok()) {
        // Rolled back: the item is still dirty, and so is its copy.
        content_->rolledBackTo(cleanedBefore);
        TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("the answer for %1 cannot be stored: %2")
                .arg(current.identifier.text(), result.error().description()));
    }
    if (notice) {
        later.push_back([this, notice = *notice] {
            TESSRA_LOG_INFO(logger_, "answered", notice.second);
            if (options_.notify)
                options_.notify(notice.first, notice.second);
        });
    }
}

// Asks the service what it holds after an upload was taken while another edit was around. If its
// contents differ from the version taken, the local bytes are kept as a conflict copy beside them.
// Runs without the lock, since the extension may answer at once and the answer locks mutex_.
// attempt counts the failed questions so far.
void SyncEngine::recheckTaken(const ItemIdentifier& identifier, const ItemVersion& taken, int attempt)
{
    auto self = shared_from_this();
    options_.extension->item(identifier, Request {}, [self, identifier, taken, attempt](foundation::Result<ItemPtr> result) {
        if (!result.ok() && !errors::is(result.error(), errors::FileProviderCode::NoSuchItem)) {
            // Every 1, 2, 4 … 60 s while the engine runs.
            TESSRA_LOG_INFO(self->logger_, "recheckTaken",
                QStringLiteral("%1 cannot be asked for now: %2").arg(identifier.text(), result.error().description()));
            // Attempt 0 waits 1 s, attempt 3 waits 8 s, and attempt 6 would wait 64 s but is held
            // to 60. Capping the exponent at 6 keeps the shift from overflowing however long the
            // service stays away.
            const auto delay = std::chrono::seconds(std::min(60, 1 << std::min(attempt, 6)));
            const BehindCallers lock(self->mutex_);
            if (self->isStopped())
                return;
            // The timer's function gets the engine as an argument and does not capture self, so a
            // waiting retry does not keep the engine alive.
            self->scheduleLocked(self->clock().monotonicNow() + delay,
                [identifier, taken, attempt](SyncEngine& engine) { engine.recheckTaken(identifier, taken, attempt + 1); });
            return;
        }
        if (!result.ok() || !result.value())
            return; // gone from the service: its deletion comes as a change
        // The answer is handled on the engine's queue, not inside the extension's callback. Time
        // passes before that, so everything is checked again there under the lock.
        self->queue_.async([self, identifier, taken, service = result.value()] {
            bool kept = false;
            {
                std::lock_guard lock(self->mutex_);
                // Only the contents are compared: a rename or another change of fields on the
                // service needs no second copy.
                if (self->isStopped() || service->itemVersion().contentVersion == taken.contentVersion)
                    return;
                // Looked up through the current identifier, since the item may have been renamed
                // while the question was on its way.
                auto local = self->store_->item(self->currentLocked(identifier));
                // Only the bytes the service took, unchanged since: later ones go up on their own.
                if (!local || local->kind != ReplicaKind::File || local->dirty || local->deleting
                    || local->version.contentVersion != taken.contentVersion || !local->materialised)
                    return;
                TESSRA_LOG_INFO(self->logger_, "recheckTaken",
                    QStringLiteral("%1: the service holds a later upload than this computer's; these bytes are kept beside it")
                        .arg(local->identifier.text()));
                const auto stored = self->store_->transaction([&] {
                    // Works on a copy, with local as the row it replaces. The bytes are marked
                    // dirty first, because they are to go up again as an item of their own. If one
                    // step fails, the rows go back to what they were.
                    ReplicaItem mine = *local;
                    if (!self->content_->makeDirty(mine) || !self->store_->putItem(mine, local))
                        return false;
                    return self->remote_->keepAsConflictCopy(mine, fieldsFrom(*service, std::nullopt));
                });
                kept = stored.ok();
                if (!kept)
                    TESSRA_LOG_ERROR(self->logger_, "recheckTaken", QStringLiteral("%1 cannot be kept beside the service's: %2")
                            .arg(local->identifier.text(), stored.error().description()));
            }
            // The lock ended with the block above, so telling the user and sending the copy happen
            // without it.
            if (kept) {
                self->tellNotices();
                self->pump();
            }
        });
    });
}

// Reduces a stored row to the facts that decisions are made from. It serves answeredLocked() and,
// through a callback, RemoteChanges, so both judge an item by the same rules. Without a row it
// returns the default state, with known not set.
reconciliation::LocalState SyncEngine::localState(const std::optional<ReplicaItem>& item) const
{
    reconciliation::LocalState state;
    if (!item)
        return state;
    state.known = true;
    state.dirty = item->dirty;
    state.deleting = item->deleting;
    state.isFile = item->kind == ReplicaKind::File;
    // Only a dirty copy has writers.
    state.writerOpen = item->dirty && content_->isBeingWritten(item->identifier);
    return state;
}

// Handles a change the service did not take, trying three explanations in order: the service has
// this very file already, another item has the name, or the item stays here only. The first must
// come before the second, because an earlier upload of this file has the same name too and would
// be taken for a stranger's, leaving the file there twice.
bool SyncEngine::notTakenLocked(
    ReplicaItem& item, bool mayBeOwnCreation, const QString& what, std::optional<std::pair<QString, QString>>& notice)
{
    // Refused as a name the folder holds: when that is the service's item of
    // this very file (created before the program ended), it stands for it.
    if (mayBeOwnCreation) {
        // Only rows that stand for something on the service qualify: not dirty, not local only,
        // and with a version. isOwnCreation() then compares folder, name, size and time.
        for (const ReplicaItem& sibling : store_->children(item.parent)) {
            if (sibling.identifier == item.identifier || sibling.dirty || sibling.localOnly
                || sibling.version == ItemVersion {}
                || !isOwnCreation(item, sibling.parent, sibling.filename, sibling.size, sibling.modified))
                continue;
            TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 is on the service already as %2")
                    .arg(item.identifier.text(), sibling.identifier.text()));
            if (!removeSubtree(item.identifier))
                return false;
            // The service's row may have been given another local name while both were in the
            // folder. The local row is gone by now, so the name is worked out afresh.
            ReplicaItem named = sibling;
            named.localName = uniqueLocalName(*store_, named.parent, named.filename, named.identifier);
            return store_->putItem(named, sibling);
        }
    }
    // Refused while the service holds the name for another item (made on
    // another computer): that one keeps the name, this one goes up beside it.
    if (mayBeOwnCreation) {
        // Compares filename, the name on the service, and not localName, which may have been
        // changed here to tell the two apart.
        for (const ReplicaItem& sibling : store_->children(item.parent)) {
            if (sibling.identifier != item.identifier && sibling.filename == item.filename && !sibling.localOnly
                && sibling.version != ItemVersion {})
                return remote_->keepBesideTheService(item, sibling);
        }
    }
    // Answered without an item and without an error: it stays here only.
    if (!item.localOnly)
        notice = { options_.domain.displayName(),
            QStringLiteral("“%1” is kept on this computer only: the service did not take it.").arg(what) };
    // The notice above is set only when this mark is new, so an item refused again does not tell
    // the user a second time.
    item.localOnly = true;
    return store_->putItem(item);
}

// Merges the service's answer into the local row without losing edits made since the change was
// sent. The caller has already removed the answered change, so the changes found here are later
// ones. Runs inside the caller's transaction: false rolls everything back.
bool SyncEngine::takeAnswerLocked(const PendingChange& current, ReplicaItem& item, const ItemAnswer& answer,
    const QString& snapshotPath, std::uint64_t generation)
{
    const ItemIdentifier answeredIdentifier = answer.item->itemIdentifier();
    // An item created here gets its lasting identifier from the answer. The stored rows are
    // renamed first, since the lookups below use the new identifier, and item has to follow to
    // stay the row that updateItem() replaces.
    if (answeredIdentifier.isWellFormed() && answeredIdentifier != current.identifier) {
        if (!renameLocked(current.identifier, answeredIdentifier))
            return false;
        item.identifier = answeredIdentifier;
    }
    ReplicaItem updated = fromItem(*store_, *answer.item, item);
    keepLocalTime(updated, true);
    // The local tree keeps where the user put it until the service says otherwise.
    if (answer.item->parentItemIdentifier().isEmpty())
        updated.parent = item.parent;
    bool moreContents = false;
    // Fields the service left pending are still ours to send.
    ItemFields laterFields = answer.pendingFields;
    for (const PendingChange& later : store_->changesFor(updated.identifier)) {
        laterFields |= later.fields;
        // A creation carries the contents with it, so a waiting one counts like a change of the
        // contents.
        if (later.kind == ChangeKind::Create || later.fields.testFlag(ItemField::Contents))
            moreContents = true;
    }
    // The answer knows nothing of edits still to be sent. If a rename to "b" was just answered and
    // one to "c" is waiting, the filename is among laterFields and "c" stays; otherwise the older
    // "b" would come back.
    reconciliation::keepLaterLocalFields(updated, item, laterFields, moreContents);
    if (!snapshotPath.isEmpty())
        toldServiceFull_ = false; // the service takes bytes again
    // The generation tells whether the file was written after the snapshot was made. Sent at 4 and
    // still 4, the service has these bytes; at 5 there are newer ones, and the copy has to stay
    // dirty or they would be lost.
    if (updated.dirty && !moreContents && local_->generation(updated.identifier) == generation) {
        // The service has these bytes: the dirty copy becomes the clean
        // one, once no writer has the file open any more.
        if (content_->isBeingWritten(updated.identifier))
            local_->takenWhileOpen(updated.identifier, generation);
        else
            content_->makeClean(updated);
    }
    // Only a clean copy is fetched again; a dirty one holds bytes the service does not have.
    if (answer.shouldFetchContent && !updated.dirty && updated.materialised) {
        // Kept until the fetch replaces it, as for a new version.
        updated.materialised = false;
    }
    if (!store_->updateItem(updated, item))
        return false;
    if (answer.pendingFields) {
        // Sent again at once the first time, then with the usual back-off.
        const int resends = schedule_->resendsOf(current.id) + 1;
        // The id 0 is a placeholder until addChange() gives the real one; 0 coming back means it
        // could not be stored.
        PendingChange again { 0, updated.identifier, ChangeKind::Modify, answer.pendingFields };
        again.id = store_->addChange(again);
        if (again.id == 0)
            return false;
        // The count moves from the answered change to its successor, so a service that leaves the
        // same fields pending time after time meets growing delays and not an endless quick loop.
        if (schedule_->resentAs(again.id, resends))
            retryLater(again);
    }
    // Comes last because the count of the old id was still needed above.
    schedule_->forgetResends(current.id);
    return true;
}

} // namespace tessra::fileprovider
