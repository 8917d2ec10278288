// The change queue: which changes may go (dependencies, back-off), sending, gathering answers.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "ChangeSchedule.h"
#include "ContentCache.h"
#include "EngineSupport.h"
#include "LocalChanges.h"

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
        unsentToQueue_ = !local_->queueUnsent();
    if (isStopped() || waitingForSignIn_)
        return {};
    std::vector<PendingChange> ready = readyChangesLocked();
    if (!remoteAskedThisRun_ && !sentBeforeThisRun_.empty())
        std::erase_if(ready, [this](const PendingChange& change) { return sentBeforeThisRun_.count(change.id) != 0; });
    for (const PendingChange& change : ready)
        schedule_->sent(change.id);
    return ready;
}

std::vector<PendingChange> SyncEngine::readyChangesLocked() const
{
    return schedule_->ready([this](int limit, std::int64_t after) { return store_->changes(limit, after); },
        [this](const ItemIdentifier& identifier) -> std::optional<ItemIdentifier> {
            const auto item = store_->item(identifier);
            return item ? std::optional<ItemIdentifier>(item->parent) : std::nullopt;
        },
        clock());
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
        generation = local_->generation(change.identifier);
        // Gone, or going: only its deletion is still worth sending.
        if (!item || (item->deleting && change.kind != ChangeKind::Delete)) {
            store_->removeChange(change.id);
            schedule_->landed(change.id);
            pump();
            return;
        }
        const bool needsContents = item->kind == ReplicaKind::File
            && (change.kind == ChangeKind::Create || change.fields.testFlag(ItemField::Contents));
        if (needsContents) {
            // Named after what it sends: a next run knows the service's
            // version of these bytes as this change's own.
            // A creation's folder and name go in as a digest (a name may be long).
            const QString file = newContentFile();
            const auto snapshotNamed = [&](std::int64_t size) {
                const QString place = change.kind == ChangeKind::Create
                    ? QString::fromLatin1(placeHash(item->parent, item->filename))
                    : QStringLiteral("m");
                return options_.folder
                    + QStringLiteral("/snapshots/sent-%1-%2-%3-%4-").arg(change.id).arg(size).arg(item->modified).arg(place) + file;
            };
            snapshotPath = snapshotNamed(item->size);
            bool copied = false;
            bool linked = false;
            // A small file no writer has open is linked, not copied: no new
            // file for the file system to make and free again. A writer that
            // opens it before the answer gets a copy of its own (openForWriting).
            if (!content_->isBeingWritten(change.identifier) && item->size <= linkedSnapshotLimit) {
                copied = linked = ::link(QFile::encodeName(contentPath(*item)).constData(), QFile::encodeName(snapshotPath).constData()) == 0;
                if (copied && item->dirty)
                    content_->noteShared(change.identifier);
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
                    schedule_->landed(change.id);
                    return;
                }
                item = store_->item(change.identifier);
                if (copied || !item || contentPath(*item) == source)
                    break;
            }
            if (!item) {
                QFile::remove(snapshotPath);
                store_->removeChange(change.id);
                schedule_->landed(change.id);
                pump();
                return;
            }
            if (!copied) {
                const bool full = errno == ENOSPC || errno == EDQUOT;
                TESSRA_LOG_ERROR(logger_, "send", QStringLiteral("no snapshot of %1; tried again later").arg(change.identifier.text()));
                snapshotPath.clear();
                schedule_->landed(change.id);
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
            // A copy is named after what it holds and what goes with it: a
            // writer may have written past the row's size, a flush may have
            // dated or moved the item meanwhile. A next run matches the
            // service's item by these.
            struct stat taken = {};
            if (!linked && ::stat(QFile::encodeName(snapshotPath).constData(), &taken) == 0) {
                const QString named = snapshotNamed(taken.st_size);
                if (named != snapshotPath
                    && ::rename(QFile::encodeName(snapshotPath).constData(), QFile::encodeName(named).constData()) == 0)
                    snapshotPath = named;
            }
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
        // A change of an earlier run goes after the service's changes were
        // read (see sentBeforeThisRun_): its base is then the service's
        // version where that is its own bytes, and another computer's edit
        // is never written over.
        progress = options_.extension->modifyItem(template_, item->version, change.fields, contents, {}, Request {},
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
        if (!stopped && progress && schedule_->isInFlight(change.id))
            inFlightProgress_[change.id] = progress;
    }
    // Stopped meanwhile: the change stays stored and goes after the next start.
    if (stopped && progress)
        progress->cancel();
}

void SyncEngine::retryLater(const PendingChange& change)
{
    scheduleLocked(schedule_->failedAt(change.id, clock().monotonicNow()), [](SyncEngine& self) { self.pump(); });
}

void SyncEngine::scheduleLocked(foundation::Clock::TimePoint deadline, std::function<void(SyncEngine&)> fire)
{
    // A fired timer leaves timers_ too: a long spell offline retries changes
    // for days. Its id is dropped on the queue, under the lock this caller
    // holds until the id is stored.
    auto id = std::make_shared<std::atomic<foundation::Clock::EventId>>(0);
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    const auto event = clock().schedule(deadline, [weak, id, fire = std::move(fire)] {
        auto self = weak.lock();
        if (!self)
            return;
        self->queue_.async([weak, id] {
            if (auto engine = weak.lock()) {
                std::lock_guard lock(engine->mutex_);
                engine->timers_.erase(id->load());
            }
        });
        fire(*self);
    });
    if (event == 0)
        return; // already due: a manual clock ran it at once
    id->store(event);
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
                    schedule_->landed(answers[n].change.id);
                    inFlightProgress_.erase(answers[n].change.id);
                    content_->forgetShared(answers[n].change.identifier.text());
                }
                return;
            }
            const std::size_t first = next;
            const auto answer = [&](const Answer& answered) {
                schedule_->landed(answered.change.id);
                inFlightProgress_.erase(answered.change.id);
                content_->forgetShared(answered.change.identifier.text());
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
            content_->settleCleaned(stored.ok());
            if (!stored.ok())
                TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("%1 answers cannot be stored: %2")
                        .arg(last - first).arg(stored.error().description()));
        }
        // The answers are stored before their snapshots go: a snapshot left
        // by a kill tells the next run what may be on the service unanswered.
        store_->commitWaiting();
        // What may go now goes from here, in this same hold of the lock.
        if (later.empty())
            ready = takeReadyLocked();
    }
    for (const Answer& answer : answers) {
        if (!answer.snapshot.isEmpty())
            QFile::remove(answer.snapshot);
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
