/*
 * Implements the states of a folder download. Preparing walks the remote tree and turns it into a
 * flat list of steps, Running carries them out in order, and Canceling waits for that work to stop
 * before it settles as Suspended or Completed. Resuming goes back to Running if a child job was
 * left, else to Preparing. Each state leaves through changeStateIf() with itself as the expected
 * object, so a cancel from another thread makes the running state's own change fail; the worker
 * then sets isReadyToCancel, for which Canceling waits.
 */
#include <tessra/classic_download/FolderDownloadJob.h>

#include "DownloadJournal.h"
#include "DownloadLog.h"

#include <tessra/classic_download/DownloadError.h>
#include <tessra/classic_download/FilePlacement.h>
#include <tessra/classic_download/MakeLocalDirectoryJob.h>

#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/classic_util/FileUtilities.h>
#include <tessra/classic_util/TransferJournal.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Semaphore.h>
#include <tessra/network/URLError.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tessra::classic_download {

using foundation::Error;
using namespace std::chrono_literals;

namespace {

const QString kPreparing = QStringLiteral("TESSRA/FolderDownloadPreparingState");
const QString kRunning = QStringLiteral("TESSRA/FolderDownloadRunningState");
const QString kStates = QStringLiteral("TESSRA/FolderDownloadStates");
// Used both as the gap before each listing request and as the polling interval, so it bounds how
// late a waiting loop notices a cancel.
constexpr auto kPause = 300ms;
constexpr qint64 kTooManyRequests = 429;
constexpr int kRefusalsBeforeBusy = 3;

// The client keeps a plain pointer to the queue it answers on; never the
// driver thread, which waits for the answer.
foundation::DispatchQueue& callbackQueue()
{
    // Allocated once and not deleted, so the client's pointer stays valid even while static
    // objects are destroyed at exit.
    static auto* queue = new foundation::DispatchQueue(QStringLiteral("FolderDownloadJob.callbackQueue"),
        foundation::QueueKind::Concurrent, foundation::globalQueue(foundation::QualityOfService::Utility));
    return *queue;
}

zvwsdk::ZVWRestClient& clientOf(const FolderDownloadJob& job)
{
    return job.environment().client != nullptr ? *job.environment().client : zvwsdk::ZVWRestClient::sharedClient();
}

QString formatted(qint64 bytes)
{
    return classic_records::fileByteCountString(bytes,
        { .zeroPadsFractionDigits = true, .allowsNonnumericFormatting = false, .includesActualByteCount = true });
}

Error cancellationError()
{
    return network::makeURLError(network::URLErrorCancelled);
}

// A missing or negative size counts as 0, which also keeps the casts to quint64 from turning -1
// into a huge number.
qint64 sizeOf(const classic_records::QRVItem& item)
{
    return item.size ? std::max<qint64>(item.size->toInt64(), 0) : 0;
}

// lstat() does not follow links, so a dangling symbolic link counts as existing and its name is
// avoided.
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

Error badEntryError()
{
    return Error::withDescription(
        network::kPOSIXErrorDomain, EINVAL, QStringLiteral("An item of this folder has no identifier or no name."));
}

// Deeper than any real tree, far short of the longest local path.
constexpr int kDeepestFolder = 64;

Error loopError(const QString& name)
{
    return Error::withDescription(network::kPOSIXErrorDomain, ELOOP,
        QStringLiteral("The folder “%1” is listed inside itself; it is not downloaded again.").arg(name.left(64)));
}

Error tooDeepError(const QString& name)
{
    return Error::withDescription(network::kPOSIXErrorDomain, ELOOP,
        QStringLiteral("The folder “%1” lies more than %2 folders deep; it is not downloaded.")
            .arg(name.left(64))
            .arg(kDeepestFolder));
}

// A listing the library refused as oversized comes the same way every time.
bool isPermanent(const Error& failure)
{
    return failure.domain() == zvwsdk::kClientErrorDomain && failure.code() == zvwsdk::ClientErrorOversizedListing;
}

} // namespace

// Initial

void FolderDownloadInitialState::run(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "run(context:)", QString());
    job.changeStateIf(this, std::make_shared<FolderDownloadPreparingState>());
}

void FolderDownloadInitialState::cancel(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "cancel(context:)", QString());
    job.isReadyToCancel = true;
    // Never started: completed whatever was asked, without a success to announce.
    job.changeStateIf(this, std::make_shared<FolderDownloadCompletedState>(), cancellationError());
}

// Preparing

double FolderDownloadPreparingState::delaySecond(int n)
{
    // autoRetryDelay() is divided by 1000 here: a value of 1500 becomes 1.5 seconds.
    const double seconds = static_cast<double>(FileDownloadJob::autoRetryDelay(n)) / 1000.0;
    DOWNLOAD_LOG_DEBUG(kPreparing, "delaySecond(_:)", QString::asprintf("%lf", seconds));
    return seconds;
}

// Compares object addresses, not kinds of state. A preparing state from a later resume is another
// object, so an old walk cannot take it for its own.
bool FolderDownloadPreparingState::stillCurrent(FolderDownloadJob& job) const
{
    return job.stateObject().get() == this;
}

// Builds the step list from scratch and then decides by the job's error: with one the job is
// suspended and can be resumed, without one it starts running. Steps that were refused one by one
// do not set that error, so they do not keep the rest from running.
void FolderDownloadPreparingState::run(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kPreparing, "run(context:)", QString());
    job.setJobError(std::nullopt);
    job.setSteps({});
    // digDirectory() adds to this total, so without the reset a second preparation would count the
    // files twice.
    job.writableTotalBytesExpectedToWrite().set(0);
    createSteps(job);
    const bool failed = job.error().has_value();
    const bool changed = failed ? job.changeStateIf(this, std::make_shared<FolderDownloadSuspendedState>())
                                : job.changeStateIf(this, std::make_shared<FolderDownloadRunningState>());
    // A cancel replaced this state during the walk. The walk has ended by now, so the canceling
    // state may go on.
    if (!changed) {
        job.isReadyToCancel = true;
    }
}

void FolderDownloadPreparingState::cancel(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kPreparing, "cancel(context:)", QString());
    // Only the state is swapped here. The walk notices through stillCurrent() and unwinds on its
    // own thread.
    job.changeStateIf(this, std::make_shared<FolderDownloadCancelingState>());
}

// Fetches the top folder, makes it step 0 and lets digDirectory() append the rest. It reports
// failure through the job's error, which run() reads afterwards.
void FolderDownloadPreparingState::createSteps(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kPreparing, "createSteps(context:)", QString());
    const auto top = item(job, job.ID());
    if (!stillCurrent(job)) {
        job.isReadyToCancel = true;
        return;
    }
    if (!top || !top->itemCollection) {
        // item() gives nothing either for a failure that repeating cannot mend, which it stores,
        // or because the attempts ran out.
        const Error failure = m_permanentFailure.value_or(DownloadError::attemptedMaximumRetries().toError());
        DOWNLOAD_LOG_ERROR(kPreparing, "createSteps(context:)", failure.localizedDescription());
        job.setJobError(failure);
        return;
    }
    const QString remoteName = top->name.value_or(QString());
    if (auto checked = checkRemoteName(remoteName); !checked) {
        job.setJobError(checked.error());
        return;
    }
    QString localName = remoteName;
    // The stamp goes on the local name alone: if "Photos" exists, the step keeps the name "Photos"
    // while its path, and so every path below it, begins with "Photos <stamp>".
    if (exists(QDir(job.destFolder()).filePath(remoteName))) {
        localName += QLatin1Char(' ') + classic_util::currentTimestampString(job.clock());
    }
    job.setJobName(localName);
    job.appendStep(FolderDownloadStep { .ID = top->identifier.value_or(QString()),
        .error = std::nullopt,
        .exec = FolderDownloadStep::Execution::makeDirectory,
        .isDone = false,
        .name = remoteName,
        .path = localName,
        .size = static_cast<quint64>(sizeOf(*top)) });
    // The top folder counts as walked from the start, so an entry that points back to it is
    // refused.
    m_walked = { job.ID() };
    digDirectory(job, localName, 0, top->itemCollection->entries.value_or(std::vector<classic_records::QRVItem> {}), 1);
    // The count belongs to this state object, not to one request: failed attempts anywhere in the
    // tree add up to the same limit.
    if (m_retryCount >= maxRetry) {
        DOWNLOAD_LOG_ERROR(kPreparing, "createSteps(context:)", DownloadError::attemptedMaximumRetries().errorDescription());
        job.setJobError(DownloadError::attemptedMaximumRetries().toError());
    }
}

// Walks depth first and appends a folder's step before those of its contents, so Running makes a
// folder before it fills it. For a top folder A with a folder B holding x, then a file y, the
// steps are A, A/B, A/B/x, A/y. `parentStep` is the index of the step for the folder whose entries
// these are; the top folder's entries have depth 1.
void FolderDownloadPreparingState::digDirectory(FolderDownloadJob& job, const QString& parent, qsizetype parentStep,
    const std::vector<classic_records::QRVItem>& entries, int depth)
{
    DOWNLOAD_LOG_DEBUG(kPreparing, "digDirectory(context:parent:entries:)", QString());
    for (const classic_records::QRVItem& entry : entries) {
        if (!entry.identifier && !entry.name && !entry.type) {
            continue; // not an item
        }
        if (!stillCurrent(job)) {
            DOWNLOAD_LOG_DEBUG(kPreparing, "digDirectory(context:parent:entries:)", QStringLiteral("stop the loop"));
            job.isReadyToCancel = true;
            return;
        }
        // Such an entry cannot have a step of its own. The fault is put on the parent's step,
        // which executeSteps() later reports as failed, while the other entries are still walked.
        if (!entry.identifier || entry.identifier->isEmpty() || !entry.name) {
            job.updateStep(parentStep, [](FolderDownloadStep& step) { step.error = badEntryError(); });
            continue;
        }
        const bool folder = entry.isFolder();
        const QString path = parent + QLatin1Char('/') + *entry.name;
        // Refused whole here, before anything is made: "a/b" would otherwise
        // make the folder "a" and fetch the bytes before the name failed.
        std::optional<Error> refused;
        if (auto checked = checkRemoteName(*entry.name); !checked) {
            // m_walked holds the folders entered so far in all branches, so one identifier is
            // fetched at most once in a walk and a cyclic listing comes to an end.
            refused = checked.error();
        } else if (folder && m_walked.count(*entry.identifier) != 0) {
            // Depth is tested last: a folder at depth 63 is still entered, and its entries have
            // depth 64, where files are accepted and further folders refused.
            refused = loopError(*entry.name);
        } else if (folder && depth >= kDeepestFolder) {
            refused = tooDeepError(*entry.name);
        }
        if (refused) {
            DOWNLOAD_LOG_ERROR(kPreparing, "digDirectory(context:parent:entries:)", refused->localizedDescription());
        }
        // A refused entry gets a step too, with its error, so that it is counted and reported
        // rather than silently left out.
        job.appendStep(FolderDownloadStep { .ID = *entry.identifier,
            .error = refused,
            .exec = folder ? FolderDownloadStep::Execution::makeDirectory : FolderDownloadStep::Execution::downloadFile,
            .isDone = false,
            .name = *entry.name,
            .path = path,
            .size = static_cast<quint64>(sizeOf(entry)) });
        // Taken right after the append. The recursion below passes it on, so faults among this
        // folder's entries land on its step.
        const qsizetype index = job.stepCount() - 1;
        job.writableTotalCount().set(job.stepCount());
        if (refused) {
            continue;
        }
        if (!folder) {
            // Only files that will be fetched count here; adding folder sizes or refused files
            // would give a total that the written bytes do not reach.
            job.writableTotalBytesExpectedToWrite().update([&](qint64 total) { return total + sizeOf(entry); });
            continue;
        }
        // Inserted before its entries are read, so a folder that lists itself is already known.
        m_walked.insert(*entry.identifier);
        const auto fetched = item(job, *entry.identifier);
        if (!stillCurrent(job)) {
            job.isReadyToCancel = true;
            return;
        }
        if (!fetched || !fetched->itemCollection) {
            const Error failure = m_permanentFailure.value_or(DownloadError::attemptedMaximumRetries().toError());
            DOWNLOAD_LOG_ERROR(kPreparing, "digDirectory(context:parent:entries:)", failure.localizedDescription());
            // This error is what makes run() choose the suspended state instead of running an
            // incomplete list.
            job.setJobError(failure);
            return;
        }
        digDirectory(job, path, index, fetched->itemCollection->entries.value_or(std::vector<classic_records::QRVItem> {}),
            depth + 1);
    }
}

// Turns the client's asynchronous request into a blocking one and repeats it after failures.
// Returns nothing when the attempts are used up, the state was replaced or the failure is
// permanent; callers tell these apart with stillCurrent() and m_permanentFailure. It must not run
// on the callback queue's work, since it waits for an answer delivered there.
std::optional<classic_records::QRVItem> FolderDownloadPreparingState::item(FolderDownloadJob& job, const QString& ID)
{
    DOWNLOAD_LOG_DEBUG(kPreparing, "item(ID:)", QString());
    // One per request, shared with both blocks, so it lives as long as any of them and an answer
    // cannot be mixed up with that of another attempt.
    struct Slot {
        foundation::Semaphore answered;
        std::mutex mutex;
        std::optional<classic_records::QRVItem> item;
        bool tooManyRequests = false;
        std::optional<Error> permanent;
    };
    job.clock().sleepFor(kPause);
    // The row says the service is busy once it has refused a few times in a row.
    int refusedInARow = 0;
    const auto busy = [&job](bool value) {
        // Written only when it differs, so repeated attempts do not set the same value again.
        if (job.serviceBusy().get() != value) {
            job.writableServiceBusy().set(value);
        }
    };
    while (m_retryCount < maxRetry && stillCurrent(job)) {
        auto slot = std::make_shared<Slot>();
        // The client ends every request in one of its blocks within its timeout.
        clientOf(job).itemWithID(
            ID, true, std::nullopt, 0,
            [slot](const foundation::Dictionary& dictionary) {
                auto item = classic_records::QRVItem::fromDictionary(dictionary);
                // An answer without an identifier leaves the slot empty and is treated below as a
                // failed attempt.
                if (item.identifier) {
                    std::lock_guard lock(slot->mutex);
                    slot->item = std::move(item);
                }
                slot->answered.signal();
            },
            [slot](const Error& failure) {
                DOWNLOAD_LOG_ERROR(kPreparing, "item(ID:)", failure.localizedDescription());
                std::lock_guard lock(slot->mutex);
                slot->tooManyRequests = zvwsdk::isTessraErrorDomain(failure) && failure.code() == kTooManyRequests;
                if (isPermanent(failure)) {
                    slot->permanent = failure;
                }
                slot->answered.signal();
            },
            &callbackQueue());
        slot->answered.wait();
        {
            std::lock_guard lock(slot->mutex);
            if (slot->item) {
                busy(false);
                return slot->item;
            }
            if (slot->permanent) {
                // Asking again would get the same answer, a hundred times over.
                m_permanentFailure = slot->permanent;
                busy(false);
                return std::nullopt;
            }
            // Any other failure breaks the row: 429, 429, another error, 429 counts 1, 2, 0, 1 and
            // does not reach the busy mark of 3.
            refusedInARow = slot->tooManyRequests ? refusedInARow + 1 : 0;
        }
        busy(refusedInARow >= kRefusalsBeforeBusy);
        ++m_retryCount;
        // A cancel during the wait is taken at once, not after a delay of up to five minutes.
        foundation::Clock& clock = job.clock();
        const auto deadline = clock.monotonicNow()
            + std::chrono::duration_cast<foundation::Clock::Duration>(
                std::chrono::duration<double>(delaySecond(m_retryCount)));
        // Sleeps in slices that end at the deadline: a delay of 1 second becomes 300, 300, 300 and
        // 100 ms, with a look at the state between them.
        while (stillCurrent(job) && clock.monotonicNow() < deadline) {
            clock.sleepUntil(std::min(deadline, clock.monotonicNow() + kPause));
        }
    }
    // The attempts are used up or the state was replaced; either way this job is no longer waiting
    // for the service.
    busy(false);
    return std::nullopt;
}

// Running

bool FolderDownloadRunningState::stillCurrent(FolderDownloadJob& job) const
{
    return job.stateObject().get() == this;
}

// Ends as completed even when single steps failed; the job's error then tells. The error is
// cleared first, so an earlier run's failure does not stay on a resumed job.
void FolderDownloadRunningState::run(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kRunning, "run(context:)", QString());
    job.setJobError(std::nullopt);
    executeSteps(job);
    if (!job.changeStateIf(this, std::make_shared<FolderDownloadCompletedState>())) {
        job.isReadyToCancel = true;
    }
}

void FolderDownloadRunningState::cancel(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kRunning, "cancel(context:)", QString());
    // The state first, so that no further step starts once the child has ended.
    if (!job.changeStateIf(this, std::make_shared<FolderDownloadCancelingState>())) {
        return;
    }
    if (const auto child = job.currentJob()) {
        child->cancel(job.needsResume);
    }
}

// Goes through the steps in order and returns true once it has passed them all, or false if the
// state was replaced. A failed step is marked done and does not stop the ones after it; the job
// keeps the last failure. An early return leaves the current child in the job, which lets a resume
// go on from there.
bool FolderDownloadRunningState::executeSteps(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kRunning, "executeSteps(context:)", QString());
    const auto started = job.clock().now();
    const qsizetype count = job.stepCount();
    for (qsizetype index = 0; index < count; ++index) {
        if (!stillCurrent(job)) {
            DOWNLOAD_LOG_DEBUG(kRunning, "executeSteps(context:)", QStringLiteral("stop the loop"));
            job.isReadyToCancel = true;
            return false;
        }
        DOWNLOAD_LOG_DEBUG(kRunning, "executeSteps(context:)",
            QStringLiteral("\u2728\uFE0F") + QString::number(index + 1) + QStringLiteral(" / ") + QString::number(job.stepCount()));
        const auto step = job.step(index);
        if (!step) {
            continue;
        }
        // After a resume the list is gone through from the start again, and this passes over what
        // earlier runs finished.
        if (step->isDone) {
            DOWNLOAD_LOG_DEBUG(kRunning, "executeSteps(context:)", QStringLiteral("skip ") + executionName(step->exec));
            continue;
        }
        // A fault found while walking (an entry without a name) or a name
        // that is no path component: the step fails, nothing is written.
        std::optional<Error> refused = step->error;
        if (!refused) {
            if (auto checked = checkRelativePath(step->path); !checked) {
                refused = checked.error();
            }
        }
        if (refused) {
            DOWNLOAD_LOG_ERROR(kRunning, "executeSteps(context:)", refused->localizedDescription());
            job.updateStep(index, [&](FolderDownloadStep& changed) {
                changed.error = refused;
                changed.isDone = true;
            });
            job.setJobError(refused);
            continue;
        }
        // The folders a file goes into must be real ones below the destination:
        // a symbolic link put in the way is refused, not followed.
        if (step->exec == FolderDownloadStep::Execution::downloadFile && step->path.contains(QLatin1Char('/'))) {
            if (auto checked = makeDirectories(job.destFolder(), step->path.section(QLatin1Char('/'), 0, -2)); !checked) {
                DOWNLOAD_LOG_ERROR(kRunning, "executeSteps(context:)", checked.error().localizedDescription());
                job.updateStep(index, [&](FolderDownloadStep& changed) {
                    changed.error = checked.error();
                    changed.isDone = true;
                });
                job.setJobError(checked.error());
                continue;
            }
        }
        if (step->exec == FolderDownloadStep::Execution::makeDirectory) {
            if (index == 0) {
                // The job's own folder: the next start tidies what a kill leaves empty in it.
                classic_util::TransferJournal::shared().madeFolder(
                    downloadJournalKey(job), QDir(job.destFolder()).filePath(step->path));
            }
            auto directory = std::make_shared<MakeLocalDirectoryJob>(job.destFolder(), step->path);
            job.setCurrentJob(directory);
            directory->resume();
            // Read straight after resume(), so this branch relies on the directory job having
            // finished within that call.
            const auto failure = directory->error();
            job.updateStep(index, [&](FolderDownloadStep& changed) {
                changed.isDone = true;
                changed.error = failure;
            });
            if (failure) {
                job.setJobError(failure);
            }
        } else {
            executeFileDownloadJob(job, index, *step);
        }
        // Checked again after the step, because a cancel may have suspended the child; going on
        // would start the next step.
        if (!stillCurrent(job)) {
            DOWNLOAD_LOG_DEBUG(kRunning, "executeSteps(context:)", QStringLiteral("stop the loop"));
            job.isReadyToCancel = true;
            return false;
        }
    }
    const qint64 written = job.totalBytesWritten().get();
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::seconds>(job.clock().now() - started).count();
    // The added second avoids a division by zero, and the lower bound covers a clock that was set
    // back. With 3000 bytes in 2 seconds the log shows 3000 / 3 = 1000 bytes per second.
    const qint64 seconds = std::max<qint64>(elapsed, 0) + 1;
    DOWNLOAD_LOG_INFO(kRunning, "executeSteps(context:)",
        formatted(written) + QLatin1Char(' ') + QString::number(seconds) + QStringLiteral("s ")
            + formatted(written / seconds) + QStringLiteral("/s"));
    // Cleared only after all steps were passed, since the resuming state takes a leftover child as
    // the sign that the step list can be used again.
    job.setCurrentJob(nullptr);
    system::CrashReporter* reporter
        = job.environment().crashReporter != nullptr ? job.environment().crashReporter : defaultCrashReporter();
    if (reporter != nullptr) {
        reporter->capture(system::CrashEvent { .level = system::CrashLevel::Info,
            .message = QStringLiteral("Folder download completed"),
            .fingerprint = { QStringLiteral("download_folder") },
            .tags = { { QStringLiteral("action"), QStringLiteral("download_folder") } },
            .extra = { { QStringLiteral("size"), classic_util::sizeOf(written) } } });
    }
    return true;
}

// Runs one file download as a child job and blocks the driver thread until the child is suspended
// or completed. The outcome goes into the step, where only completion marks it done.
void FolderDownloadRunningState::executeFileDownloadJob(FolderDownloadJob& job, qsizetype index, const FolderDownloadStep& step)
{
    const qsizetype slash = step.path.lastIndexOf(QLatin1Char('/'));
    // The child gets the folder, not the full path: "A/B/x" goes into A/B below the destination, a
    // path without a slash directly into the destination.
    const QString parent = slash < 0 ? job.destFolder() : QDir(job.destFolder()).filePath(step.path.left(slash));
    std::shared_ptr<FileDownloadJob> child = std::dynamic_pointer_cast<FileDownloadJob>(job.currentJob());
    // A child left by a suspension has the same ID and is resumed; for any other step, or after a
    // directory job, a new one is made.
    if (!child || child->ID() != step.ID) {
        child = FileDownloadJob::create(step.ID, step.name, parent, job.environment());
        job.setCurrentJob(child);
    }
    auto ended = std::make_shared<foundation::Semaphore>(0);
    auto folder = job.shared_from_this();
    // Adds the increment, not the child's own total, because the folder's figure sums up the bytes
    // of all its files.
    auto progress = child->bytesWritten().observe([folder](const qint64&, const qint64& added) {
        folder->writableTotalBytesWritten().update([added](qint64 total) { return total + added; });
        folder->writableTotalBytesExpectedToWrite().set(folder->totalBytesExpectedToWrite().get());
    });
    // Attached before resume(), so the end of a very short download is not missed, which would
    // leave the wait below blocked.
    auto state = child->state().observe([ended](const qint64&, const qint64& value) {
        if (value == DownloadJobState::suspended || value == DownloadJobState::completed) {
            ended->signal();
        }
    });
    child->setIsPartOfFolderDownload(true);
    child->resume();
    // A cancel that came while the child was being started has not reached it.
    if (!stillCurrent(job)) {
        child->cancel(job.needsResume);
    }
    ended->wait();
    // Both observers are dropped before the child may be used again; otherwise a resumed child
    // would report each increment twice.
    progress.reset();
    state.reset();
    const qint64 outcome = child->state().get();
    job.updateStep(index, [outcome](FolderDownloadStep& changed) {
        if (outcome == DownloadJobState::completed) {
            changed.isDone = true;
        } else if (outcome == DownloadJobState::suspended) {
            changed.isDone = false;
        }
    });
    // An error on a suspended child is not recorded, because its step is still open and will be
    // tried again.
    if (const auto failure = child->error(); failure && outcome == DownloadJobState::completed) {
        DOWNLOAD_LOG_ERROR(kRunning, "executeFileDownloadJob(context:step:)", failure->localizedDescription());
        job.setJobError(failure);
        job.updateStep(index, [&](FolderDownloadStep& changed) { changed.error = failure; });
    }
}

// Canceling

void FolderDownloadCancelingState::run(FolderDownloadJob& job)
{
    // Polls until the interrupted work has reported that it stopped, then lets needsResume decide:
    // suspended keeps the steps and the child for a later resume, completed ends the job with a
    // cancellation error.
    DOWNLOAD_LOG_DEBUG(kStates, "run(context:)", QStringLiteral("wait for the cancellation to be ready"));
    while (!job.isReadyToCancel) {
        // A second cancel may have completed the job during the wait, and this object then has
        // nothing left to settle.
        if (job.stateObject().get() != this) {
            return;
        }
        job.clock().sleepFor(kPause);
    }
    DOWNLOAD_LOG_DEBUG(kStates, "run(context:)", QStringLiteral("ready to cancel"));
    if (job.needsResume) {
        job.changeStateIf(this, std::make_shared<FolderDownloadSuspendedState>());
    } else {
        job.changeStateIf(this, std::make_shared<FolderDownloadCompletedState>(), cancellationError());
    }
}

void FolderDownloadCancelingState::cancel(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "cancel(context:)", QString());
    // A second suspension request changes nothing: the first one settles.
    if (job.needsResume) {
        return;
    }
    // A stop requested while a cancel is already pending completes the job at once, without
    // waiting for the work to report.
    job.isReadyToCancel = true;
    job.changeStateIf(this, std::make_shared<FolderDownloadCompletedState>(), cancellationError());
}

// Suspended

void FolderDownloadSuspendedState::run(FolderDownloadJob&)
{
    // driverLoop() returns when it finds this state, so a suspended job occupies no thread.
    DOWNLOAD_LOG_DEBUG(kStates, "run(context:)", QString());
}

void FolderDownloadSuspendedState::cancel(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "cancel(context:)", QString());
    // A suspension request too: the job is already paused, so the request
    // ends it like a stop.
    job.isReadyToCancel = true;
    job.changeStateIf(this, std::make_shared<FolderDownloadCompletedState>(), cancellationError());
}

// Called by driverLoop() before it goes on. False means that another resume or a cancel replaced
// this state first, and the caller must not start a loop.
bool FolderDownloadSuspendedState::resume(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "resume(context:)", QString());
    return job.changeStateIf(this, std::make_shared<FolderDownloadResumingState>());
}

// Completed

void FolderDownloadCompletedState::run(FolderDownloadJob&)
{
    DOWNLOAD_LOG_DEBUG(kStates, "run(context:)", QString());
}

void FolderDownloadCompletedState::cancel(FolderDownloadJob&)
{
    // A completed job stays completed: neither run() nor cancel() changes the state, and
    // driverLoop() does not start on it.
    DOWNLOAD_LOG_DEBUG(kStates, "cancel(context:)", QString());
}

// Resuming

void FolderDownloadResumingState::run(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "run(context:)", QString());
    job.clock().sleepFor(kPause);
    if (job.stateObject().get() != this) {
        return;
    }
    if (job.currentJob()) {
        job.changeStateIf(this, std::make_shared<FolderDownloadRunningState>());
    } else {
        job.changeStateIf(this, std::make_shared<FolderDownloadPreparingState>());
    }
}

void FolderDownloadResumingState::cancel(FolderDownloadJob& job)
{
    DOWNLOAD_LOG_DEBUG(kStates, "cancel(context:)", QString());
    // No walk or step is under way in this state, so the canceling state need not wait for
    // anything.
    job.isReadyToCancel = true;
    job.changeStateIf(this, std::make_shared<FolderDownloadCancelingState>());
}

} // namespace tessra::classic_download
