// The change queue: which changes may go (dependencies, back-off), sending, gathering answers.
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

// ---- Sending

void SyncEngine::pump()
{
    // One pump waiting on the queue serves every call made before it starts.
    if (pumpPosted_.exchange(true))
        return;
    auto self = shared_from_this();
    queue_.async([self] {
        self->pumpPosted_ = false;
        std::vector<PendingChange> ready;
        {
            const BehindCallers lock(self->mutex_);
            ready = self->takeReadyLocked();
        }
        for (const PendingChange& change : ready)
            self->send(change);
        self->settleChangeWaits();
    });
}

std::vector<PendingChange> SyncEngine::takeReadyLocked()
{
    // What a close left for later is committed before anything is sent;
    // had its commit failed, its files are queued again from their copies.
    store_->commitWaiting();
    if (store_->takeLostWaiting() || unsentToQueue_)
        queueUnsentLocked();
    if (isStopped() || waitingForSignIn_)
        return {};
    std::vector<PendingChange> ready = readyChangesLocked();
    for (const PendingChange& change : ready)
        inFlight_.insert(change.id);
    return ready;
}

std::vector<PendingChange> SyncEngine::readyChangesLocked() const
{
    std::vector<PendingChange> ready;
    const std::size_t room = std::size_t(std::max(1, options_.maximumChangesInFlight));
    if (inFlight_.size() >= room)
        return ready;
    // The clock only when a change waits for a retry.
    const auto now = retryAt_.empty() ? foundation::Clock::TimePoint {} : clock().monotonicNow();
    // What the changes before the one looked at touch: their items, the
    // folders above those, and whether one of them deletes.
    std::set<QString> earlierItems;
    std::set<QString> aboveEarlier;
    bool earlierDeletion = false;
    // A folder and the folders above it, read once for all its changed children.
    std::map<QString, std::vector<QString>> upFrom;
    const auto foldersFrom = [&](const ItemIdentifier& start) -> const std::vector<QString>& {
        if (const auto known = upFrom.find(start.text()); known != upFrom.end())
            return known->second;
        std::vector<QString> chain;
        ItemIdentifier at = start;
        for (int depth = 0; depth < 4096; ++depth) {
            if (const auto known = upFrom.find(at.text()); known != upFrom.end()) {
                chain.insert(chain.end(), known->second.begin(), known->second.end());
                break;
            }
            chain.push_back(at.text());
            if (at == ItemIdentifier::rootContainer())
                break;
            const auto folder = store_->item(at);
            if (!folder)
                break;
            at = folder->parent;
        }
        return upFrom.emplace(start.text(), std::move(chain)).first->second;
    };
    static const std::vector<QString> none;
    // Whether the change looked at fills the room left.
    const auto look = [&](const PendingChange& change) {
        const auto changed = change.identifier == ItemIdentifier::rootContainer() ? std::nullopt : store_->item(change.identifier);
        const std::vector<QString>& above = changed ? foldersFrom(changed->parent) : none;
        // A change waits while one before it touches the same item, a folder
        // above it or an item below it, and a deletion waits for (and holds
        // up) every other; changes of unrelated items go side by side.
        bool waits = earlierDeletion || (change.kind == ChangeKind::Delete && !earlierItems.empty())
            || earlierItems.count(change.identifier.text()) || aboveEarlier.count(change.identifier.text());
        for (const QString& folder : above)
            waits = waits || earlierItems.count(folder);
        const auto retry = retryAt_.find(change.id);
        waits = waits || inFlight_.count(change.id) || (retry != retryAt_.end() && retry->second > now);
        if (!waits) {
            ready.push_back(change);
            if (inFlight_.size() + ready.size() >= room)
                return true;
        }
        earlierItems.insert(change.identifier.text());
        aboveEarlier.insert(above.begin(), above.end());
        earlierDeletion = earlierDeletion || change.kind == ChangeKind::Delete;
        return false;
    };
    // Read a few at a time: the room is mostly filled by the first ones.
    constexpr int readAtOnce = 32;
    std::int64_t after = 0;
    for (int looked = 0; looked < changesLookedAt;) {
        const int wanted = std::min(readAtOnce, changesLookedAt - looked);
        const auto changes = store_->changes(wanted, after);
        for (const PendingChange& change : changes) {
            if (look(change))
                return ready;
            after = change.id;
        }
        looked += int(changes.size());
        if (int(changes.size()) < wanted)
            break;
    }
    return ready;
}

void SyncEngine::send(const PendingChange& change)
{
    auto self = shared_from_this();
    std::optional<ReplicaItem> item;
    std::uint64_t generation = 0;
    QString snapshotPath;
    bool recursive = false;
    {
        BehindCallers lock(mutex_);
        item = store_->item(change.identifier);
        generation = generations_[change.identifier.text()];
        // Gone, or going: only its deletion is still worth sending.
        if (!item || (item->deleting && change.kind != ChangeKind::Delete)) {
            store_->removeChange(change.id);
            inFlight_.erase(change.id);
            pump();
            return;
        }
        const bool needsContents = item->kind == ReplicaKind::File
            && (change.kind == ChangeKind::Create || change.fields.testFlag(ItemField::Contents));
        if (needsContents) {
            snapshotPath = options_.folder + QStringLiteral("/snapshots/") + newContentFile();
            bool copied = false;
            // A small file no writer has open is linked, not copied: no new
            // file for the file system to make and free again. A writer that
            // opens it before the answer gets a copy of its own (openForWriting).
            if (!writers_.count(change.identifier.text()) && item->size <= linkedSnapshotLimit) {
                copied = ::link(QFile::encodeName(contentPath(*item)).constData(), QFile::encodeName(snapshotPath).constData()) == 0;
                if (copied && item->dirty)
                    sharedCopies_.insert(change.identifier.text());
            }
            // Else the copy is made without the lock (writers write without it
            // too); a file renamed meanwhile is copied again from its new place.
            for (int attempt = 0; attempt < 2 && !copied; ++attempt) {
                const QString source = contentPath(*item);
                lock.unlock();
                copied = snapshot(source, snapshotPath);
                const int copyError = errno;
                lock.lock();
                errno = copyError;
                if (stopped_) {
                    QFile::remove(snapshotPath);
                    inFlight_.erase(change.id);
                    return;
                }
                item = store_->item(change.identifier);
                if (copied || !item || contentPath(*item) == source)
                    break;
            }
            if (!item) {
                QFile::remove(snapshotPath);
                store_->removeChange(change.id);
                inFlight_.erase(change.id);
                pump();
                return;
            }
            if (!copied) {
                const bool full = errno == ENOSPC || errno == EDQUOT;
                TESSRA_LOG_ERROR(logger_, "send", QStringLiteral("no snapshot of %1; tried again later").arg(change.identifier.text()));
                snapshotPath.clear();
                inFlight_.erase(change.id);
                retryLater(change);
                if (full) {
                    // Told once; the other changes go on meanwhile.
                    const bool first = waitingForRoom_.empty();
                    waitingForRoom_.insert(change.identifier.text());
                    pump();
                    lock.unlock();
                    if (first && options_.notify)
                        options_.notify(options_.domain.displayName(),
                            QStringLiteral("The disk that holds the local copies is full: “%1” and later edits of it "
                                           "are sent once there is room.").arg(item->filename));
                }
                return;
            }
            waitingForRoom_.erase(change.identifier.text());
        }
        recursive = item->isFolder() && store_->hasChildren(change.identifier);
    }
    auto answer = [self, change, snapshotPath, generation](
                      std::optional<foundation::Error> failure, std::optional<ItemAnswer> answer) {
        self->answered({ change, std::move(failure), std::move(answer), snapshotPath, generation });
    };
    const std::optional<QString> contents = snapshotPath.isEmpty() ? std::nullopt : std::optional<QString>(snapshotPath);
    const ItemPtr template_ = toItem(*item);
    ProgressPtr progress;
    switch (change.kind) {
    case ChangeKind::Create: {
        ItemFields fields = ItemField::Filename | ItemField::ParentItemIdentifier | ItemField::ContentModificationDate;
        if (contents)
            fields |= ItemField::Contents;
        progress = options_.extension->createItem(template_, fields, contents, {}, Request {},
            [answer](foundation::Result<ItemAnswer> result) {
                if (result.ok())
                    answer(std::nullopt, result.value());
                else
                    answer(result.error(), std::nullopt);
            });
        break;
    }
    case ChangeKind::Modify: {
        // A change queued before this run may have reached the service just
        // before the program ended, without its answer: the service's newer
        // version may be this very change, so it is not taken for another
        // computer's edit (as before the check existed).
        ItemVersion base = item->version;
        if (change.id < firstChangeOfThisRun_)
            base.contentVersion.clear();
        progress = options_.extension->modifyItem(template_, base, change.fields, contents, {}, Request {},
            [answer](foundation::Result<ItemAnswer> result) {
                if (result.ok())
                    answer(std::nullopt, result.value());
                else
                    answer(result.error(), std::nullopt);
            });
        break;
    }
    case ChangeKind::Delete:
        progress = options_.extension->deleteItem(change.identifier, item->version,
            recursive ? DeleteItemOptions(DeleteItemOption::Recursive) : DeleteItemOptions {}, Request {},
            [answer](foundation::Result<void> result) {
                if (result.ok())
                    answer(std::nullopt, std::nullopt);
                else
                    answer(result.error(), std::nullopt);
            });
        break;
    }
    bool stopped = false;
    {
        const BehindCallers lock(mutex_);
        stopped = stopped_;
        if (!stopped && progress && inFlight_.count(change.id))
            inFlightProgress_[change.id] = progress;
    }
    // Stopped meanwhile: the change stays stored and goes after the next start.
    if (stopped && progress)
        progress->cancel();
}

void SyncEngine::retryLater(const PendingChange& change)
{
    const int attempt = ++attempts_[change.id];
    auto delay = options_.firstRetryDelay;
    for (int n = 1; n < attempt && delay < options_.maximumRetryDelay; ++n)
        delay *= 2;
    delay = std::min(delay, options_.maximumRetryDelay);
    const auto deadline = clock().monotonicNow() + std::chrono::duration_cast<foundation::Clock::Duration>(delay);
    retryAt_[change.id] = deadline;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    const auto event = clock().schedule(deadline, [weak] {
        if (auto self = weak.lock())
            self->pump();
    });
    timers_.insert(event);
}

void SyncEngine::answered(Answer answer)
{
    bool post = false;
    {
        std::lock_guard lock(answersMutex_);
        answers_.push_back(std::move(answer));
        post = !std::exchange(answersPosted_, true);
    }
    if (!post)
        return;
    auto self = shared_from_this();
    queue_.async([self] { self->handleAnswers(); });
}

void SyncEngine::handleAnswers()
{
    std::vector<Answer> answers;
    {
        std::lock_guard lock(answersMutex_);
        answers.swap(answers_);
        answersPosted_ = false;
    }
    for (const Answer& answer : answers) {
        if (!answer.snapshot.isEmpty())
            QFile::remove(answer.snapshot);
    }
    // What is to be done once the lock is let go (callbacks, messages).
    std::vector<std::function<void()>> later;
    std::vector<PendingChange> ready;
    {
        BehindCallers lock(mutex_);
        // The answers that came meanwhile, in one transaction (each in its own
        // savepoint): what a program waits on waits for one hold of the lock.
        // A program's request that comes meanwhile goes first: what is done
        // so far is committed, and the rest follows once it is served.
        for (std::size_t next = 0; next < answers.size();) {
            if (next > 0) {
                lock.unlock();
                lock.lock();
            }
            if (stopped_) {
                for (std::size_t n = next; n < answers.size(); ++n) {
                    inFlight_.erase(answers[n].change.id);
                    inFlightProgress_.erase(answers[n].change.id);
                    sharedCopies_.erase(answers[n].change.identifier.text());
                }
                return;
            }
            const std::size_t first = next;
            const auto answer = [&](const Answer& answered) {
                inFlight_.erase(answered.change.id);
                inFlightProgress_.erase(answered.change.id);
                sharedCopies_.erase(answered.change.identifier.text());
                answeredLocked(answered, later);
            };
            // One answer needs no transaction around its own.
            const bool one = answers.size() - first == 1 || mutex_.callersWaiting();
            const auto stored = one ? foundation::Result<void> {} : store_->transaction([&] {
                do
                    answer(answers[next++]);
                while (next < answers.size() && !mutex_.callersWaiting());
                return true;
            });
            if (one)
                answer(answers[next++]);
            const std::size_t last = next;
            settleCleanedLocked(stored.ok());
            if (!stored.ok())
                TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("%1 answers cannot be stored: %2")
                        .arg(last - first).arg(stored.error().description()));
        }
        // What may go now goes from here, in this same hold of the lock.
        if (later.empty())
            ready = takeReadyLocked();
    }
    removeEmptiedFolders();
    for (const auto& step : later)
        step();
    if (!later.empty())
        pump();
    for (const PendingChange& change : ready)
        send(change);
    settleChangeWaits();
}

} // namespace tessra::fileprovider
