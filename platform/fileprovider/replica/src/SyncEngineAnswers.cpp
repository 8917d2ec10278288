// The service's answers to the changes sent, stored.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "EngineSupport.h"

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
    if (!pending)
        return;
    PendingChange current = *pending;
    auto item = store_->item(current.identifier);
    const QString what = item ? item->filename : current.identifier.text();

    // The service's edit came while this change was on its way: unless the
    // service took these very bytes, the local ones go up beside its version.
    std::optional<ReplicaItem> remote;
    if (const auto found = remoteWhileSending_.find(current.identifier.text()); found != remoteWhileSending_.end()) {
        remote = std::move(found->second);
        remoteWhileSending_.erase(found);
    }
    if (remote && item && item->dirty && !item->deleting && item->kind == ReplicaKind::File
        && !writers_.count(item->identifier.text()) && (failure || snapshotPath.isEmpty())) {
        const auto kept = store_->transaction([&] { return keepAsConflictCopy(*item, *remote); });
        if (kept.ok()) {
            attempts_.erase(current.id);
            retryAt_.erase(current.id);
            resends_.erase(current.id);
            later.push_back([this] { tellNotices(); });
            return;
        }
        TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("%1 and the service's edit of it cannot both be kept: %2")
                .arg(current.identifier.text(), kept.error().description()));
    }

    if (failure && options_.signInNeeded && errors::is(*failure, errors::FileProviderCode::NotAuthenticated)) {
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 waits for a sign-in: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        waitingForSignIn_ = true;
        later.push_back([this, failure = *failure] { options_.signInNeeded(failure); });
        return;
    }
    if (failure && item && errors::is(*failure, errors::FileProviderCode::InsufficientQuota)) {
        // Kept here and tried again; the other changes go on, and the user hears of it once.
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 waits for room on the service: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        waitingForRoom_.insert(current.identifier.text());
        retryLater(current);
        {
            std::lock_guard spaceLock(spaceMutex_);
            spaceAt_.reset();
        }
        const bool tell = !std::exchange(toldServiceFull_, true);
        later.push_back([this, tell, what] {
            refreshSpace();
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
    if (failure && isRetryable(*failure)) {
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 tried again later: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        retryLater(current);
        return;
    }
    attempts_.erase(current.id);
    retryAt_.erase(current.id);

    const std::size_t cleanedBefore = cleaned_.size();
    const auto result = store_->transaction([&]() -> bool {
        if (!store_->removeChange(current.id))
            return false;
        if (!item)
            return true;
        if (current.kind == ChangeKind::Delete) {
            if (!failure || errors::is(*failure, errors::FileProviderCode::NoSuchItem))
                return removeSubtree(current.identifier);
            // Rejected (or failed otherwise): the item comes back.
            TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("the deletion of %1 was refused; it is back: %2")
                    .arg(current.identifier.text(), failure->description()));
            item->deleting = false;
            if (errors::is(*failure, errors::FileProviderCode::ChangedElsewhere) && !item->dirty) {
                // Edited elsewhere since this computer saw it: that edit
                // stays, and is read afresh from the service.
                if (item->materialised)
                    QFile::remove(cleanPath(*item));
                item->materialised = false;
                item->version = {};
                notice = { options_.domain.displayName(),
                    QCoreApplication::translate("SyncEngine", "“%1” was changed elsewhere before you deleted it: it is kept "
                                                              "with that change.").arg(item->localName) };
            }
            return store_->putItem(*item);
        }
        if (failure) {
            const bool hasBytes = item->dirty || current.fields.testFlag(ItemField::Contents);
            if (errors::is(*failure, errors::FileProviderCode::ChangedElsewhere) && hasBytes
                && item->kind == ReplicaKind::File && item->dirty && !writers_.count(item->identifier.text())) {
                // The service took another computer's edit since this one
                // began: the service's stays under the name, these bytes go
                // up beside it.
                ReplicaItem remote = *item;
                remote.dirty = false;
                remote.materialised = false;
                remote.localOnly = false;
                remote.version = {};
                remote.contentFile = newContentFile();
                remote.localModified.reset();
                remote.localModifiedVersion.clear();
                if (!keepAsConflictCopy(*item, remote))
                    return false;
                later.push_back([this] { tellNotices(); });
                return true;
            }
            if (errors::is(*failure, errors::FileProviderCode::NoSuchItem) && current.kind == ChangeKind::Modify) {
                if (hasBytes && item->kind == ReplicaKind::File)
                    return keepAsNewItem(*item);
                return removeSubtree(current.identifier);
            }
            // Anything else: the change is dropped, the bytes stay dirty here.
            TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("the change of %1 failed: %2")
                    .arg(current.identifier.text(), failure->description()));
            return true;
        }
        if (!answer || !answer->item) {
            // Refused as a name the folder holds: when that is the service's
            // item of this very file (created before the program ended), it
            // stands for it.
            if (current.kind == ChangeKind::Create && item->kind == ReplicaKind::File) {
                for (const ReplicaItem& sibling : store_->children(item->parent)) {
                    if (sibling.identifier == item->identifier || sibling.dirty || sibling.localOnly
                        || sibling.version == ItemVersion {}
                        || !isOwnCreation(*item, sibling.parent, sibling.filename, sibling.size, sibling.modified))
                        continue;
                    TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 is on the service already as %2")
                            .arg(item->identifier.text(), sibling.identifier.text()));
                    if (!removeSubtree(item->identifier))
                        return false;
                    ReplicaItem named = sibling;
                    named.localName = uniqueLocalName(named.parent, named.filename, named.identifier);
                    return store_->putItem(named, sibling);
                }
            }
            // Answered without an item and without an error: it stays here only.
            if (!item->localOnly)
                notice = { options_.domain.displayName(),
                    QStringLiteral("“%1” is kept on this computer only: the service did not take it.").arg(what) };
            item->localOnly = true;
            return store_->putItem(*item);
        }
        const ItemIdentifier answeredIdentifier = answer->item->itemIdentifier();
        if (answeredIdentifier.isWellFormed() && answeredIdentifier != current.identifier) {
            if (!renameLocked(current.identifier, answeredIdentifier))
                return false;
            item->identifier = answeredIdentifier;
        }
        ReplicaItem updated = fromItem(*answer->item, item);
        keepLocalTime(updated, true);
        // The local tree keeps where the user put it until the service says otherwise.
        if (answer->item->parentItemIdentifier().isEmpty())
            updated.parent = item->parent;
        bool moreContents = false;
        // Fields the service left pending are still ours to send.
        ItemFields laterFields = answer->pendingFields;
        for (const PendingChange& later : store_->changesFor(updated.identifier)) {
            laterFields |= later.fields;
            if (later.kind == ChangeKind::Create || later.fields.testFlag(ItemField::Contents))
                moreContents = true;
        }
        // What was changed here after this change went stays as it is
        // here until its own change is answered.
        if (laterFields.testFlag(ItemField::Filename) || laterFields.testFlag(ItemField::ParentItemIdentifier)) {
            updated.filename = item->filename;
            updated.localName = item->localName;
            updated.parent = item->parent;
        }
        if (laterFields.testFlag(ItemField::ContentModificationDate) || moreContents) {
            updated.modified = item->modified;
            updated.size = item->size;
        }
        if (!snapshotPath.isEmpty())
            toldServiceFull_ = false; // the service takes bytes again
        if (updated.dirty && !moreContents && generations_[updated.identifier.text()] == generation) {
            // The service has these bytes: the dirty copy becomes the clean
            // one, once no writer has the file open any more.
            if (writers_.count(updated.identifier.text()))
                takenWhileOpen_[updated.identifier.text()] = generation;
            else
                makeClean(updated);
        }
        if (answer->shouldFetchContent && !updated.dirty && updated.materialised) {
            QFile::remove(cleanPath(updated));
            updated.materialised = false;
        }
        if (!store_->updateItem(updated, *item))
            return false;
        if (answer->pendingFields) {
            // Sent again at once the first time, then with the usual back-off.
            const int resends = resends_[current.id] + 1;
            PendingChange again { 0, updated.identifier, ChangeKind::Modify, answer->pendingFields };
            again.id = store_->addChange(again);
            if (again.id == 0)
                return false;
            resends_[again.id] = resends;
            if (resends > 1) {
                attempts_[again.id] = resends - 1;
                retryLater(again);
            }
        }
        resends_.erase(current.id);
        return true;
    });
    if (!result.ok()) {
        // Rolled back: the item is still dirty, and so is its copy.
        cleaned_.resize(cleanedBefore);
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

} // namespace tessra::fileprovider
