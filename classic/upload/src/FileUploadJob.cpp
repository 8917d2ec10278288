/*
 * Builds an upload job, answers questions about its state and takes requests to resume or cancel
 * it. These requests and the answers from the service are queued on internalQueue_, where they
 * drive the state changes. mutex_ guards error_, parts_, s3Key_ and pendingRetry_, while
 * serialQueue_ guards etags_, the totals and the flag for a request in flight. Jobs are made
 * through create(), because the retry timer needs a shared pointer to a finished job.
 */
#include <tessra/classic_upload/FileUploadJob.h>

#include "UploadLog.h"

#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/network/TransferSession.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FileUploadJob"));
    return instance;
}

std::shared_ptr<foundation::Progress> uploadProgress(std::uint64_t size)
{
    auto progress = foundation::Progress::create(static_cast<std::int64_t>(size));
    progress->setKind(foundation::Progress::kindFile);
    progress->setFileOperationKind(foundation::Progress::fileOperationKindUploading);
    return progress;
}

foundation::DispatchQueue& sharedCallbackQueue()
{
    // Allocated once and not deleted, so callbacks can still use the queue while static objects
    // are being destroyed at exit.
    static foundation::DispatchQueue* queue = new foundation::DispatchQueue(QStringLiteral("FileUploadJob.callbackQueue"));
    return *queue;
}

} // namespace

// Returns an error instead of a job for a file above maximumFileSize or a part size of zero. The
// constructor divides by the part size, so zero must be caught here.
foundation::Result<std::shared_ptr<FileUploadJob>> FileUploadJob::create(
    std::shared_ptr<File> file, QString parentID, FileUploadEnvironment environment)
{
    if (file->size() > maximumFileSize) {
        return UploadError::fileSizeExceeded().toError();
    }
    if (environment.basePartSize == 0) {
        return UploadError::unexpected(QStringLiteral("part size is zero")).toError();
    }
    auto job = std::make_shared<FileUploadJob>(Private {}, std::move(file), std::move(parentID), std::move(environment));
    // The job owns the timer, so the timer's block holds a weak pointer; a strong one would form a
    // cycle and keep the job alive for good.
    job->retryTimer_ = std::make_unique<foundation::DispatchTimer>(
        job->internalQueue_,
        [weak = std::weak_ptr<FileUploadJob>(job)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            Action action = nullptr;
            {
                std::lock_guard lock(self->mutex_);
                // Taking and clearing the action in one step makes each scheduled retry run once.
                // The lock ends before the call because the actions use mutex_ themselves, through
                // s3Key() or parts().
                action = std::exchange(self->pendingRetry_, nullptr);
            }
            if (action != nullptr) {
                ((*self).*action)();
            }
        },
        job->clock_);
    return job;
}

// Waits behind the callbacks already queued for all jobs. Work they passed to hop() runs on
// internalQueue_ and is not waited for.
void FileUploadJob::drainCallbacks()
{
    sharedCallbackQueue().sync([] { });
}

// internalQueue_ is concurrent because run() and suspend() block their thread; a cancellation or
// an answer must still get through meanwhile.
FileUploadJob::FileUploadJob(Private, std::shared_ptr<File> file, QString parentID, FileUploadEnvironment environment)
    : file_(std::move(file))
    , parentID_(std::move(parentID))
    , environment_(std::move(environment))
    , clock_(environment_.clock != nullptr ? *environment_.clock : foundation::defaultClock())
    , defaultPartSize_(environment_.basePartSize)
    , progress_(uploadProgress(file_->size()))
    , state_(&FileUploadInitialState::shared())
    , serialQueue_(QStringLiteral("FileUploadJob.serialQueue"))
    , callbackQueue_(sharedCallbackQueue())
    , internalQueue_(QStringLiteral("FileUploadJob.internalQueue"), foundation::QueueKind::Concurrent)
    , operationQueue_(QStringLiteral("FileUploadJob.operationQueue"))
{
    // Never more than 10000 parts: very large files get larger parts.
    if (file_->size() / defaultPartSize_ >= maxUploadParts) {
        // With a limit of 10000 and a part size of 5, a size of 49999 gives 9999 full parts and a
        // rest, which just fits. A size of 50000 reaches the limit, so the part size becomes 50000
        // / 10000 + 1 = 6, giving 8334 parts.
        defaultPartSize_ = file_->size() / maxUploadParts + 1;
    }
    // Parts are sent one at a time, even though run() queues up to three.
    operationQueue_.setMaxConcurrentOperationCount(1);
}

FileUploadJob::~FileUploadJob()
{
    TESSRA_LOG_INFO(logger(), "deinit", QString());
    // The timer goes first, while the queue and the clock it was given still exist.
    retryTimer_.reset();
    operationQueue_.cancelAllOperations();
}

// A client given in the environment takes precedence; otherwise the process-wide one is used.
zvwsdk::ZVWRestClient& FileUploadJob::client() const
{
    return environment_.client != nullptr ? *environment_.client : zvwsdk::ZVWRestClient::sharedClient();
}

network::TransferSession& FileUploadJob::transfers() const
{
    if (environment_.transfers) {
        return *environment_.transfers;
    }
    // One transfer thread for every job of the process.
    static network::TransferSession shared;
    return shared;
}

std::optional<foundation::Error> FileUploadJob::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void FileUploadJob::setError(std::optional<foundation::Error> error)
{
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

// True only in the five working states. Suspending, resuming and terminating do not count,
// although the job is still busy in them.
bool FileUploadJob::isExecuting() const
{
    const TransferState* current = state_.get();
    return isState<FileUploadPrecheckingState>(current) || isState<FileUploadPartitioningState>(current)
        || isState<FileUploadStartingState>(current) || isState<FileUploadRunningState>(current)
        || isState<FileUploadStoppingState>(current);
}

// A suspended job counts as finished too, even though it can be resumed.
bool FileUploadJob::isFinished() const
{
    return isSuspended() || isTerminated();
}

bool FileUploadJob::isReady() const
{
    return !isState<FileUploadInitialState>(state_.get());
}

bool FileUploadJob::isSuspended() const
{
    return isState<FileUploadSuspendedState>(state_.get());
}

bool FileUploadJob::isTerminated() const
{
    return isState<FileUploadTerminatedState>(state_.get());
}

bool FileUploadJob::isUploading() const
{
    const TransferState* current = state_.get();
    return isState<FileUploadRunningState>(current) || isState<FileUploadStoppingState>(current);
}

QString FileUploadJob::name() const
{
    // Takes what follows the last slash: "a/b/c.txt" gives "c.txt".
    return file_->path().section(u'/', -1);
}

std::vector<std::shared_ptr<UploadPart>> FileUploadJob::parts() const
{
    std::lock_guard lock(mutex_);
    return parts_;
}

std::map<std::uint64_t, QString> FileUploadJob::etags() const
{
    // Reading also has to go through serialQueue_, whose sync() is not const, hence the cast. The
    // caller gets a copy that later tags do not change.
    auto& queue = const_cast<foundation::DispatchQueue&>(serialQueue_);
    return queue.sync([this] { return etags_; });
}

QString FileUploadJob::s3Key() const
{
    std::lock_guard lock(mutex_);
    return s3Key_;
}

// Runs work later on internalQueue_. The job is held only while the work runs, and the work is
// dropped if the job is gone by then.
void FileUploadJob::hop(std::function<void(FileUploadJob&)> work)
{
    internalQueue_.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void FileUploadJob::cancel(bool needsResume)
{
    TESSRA_LOG_INFO(logger(), "cancel(needsResume:)", QStringLiteral("begin"));
    // Returns before the cancellation has happened. The strong pointer keeps the job alive until
    // cancelWork() is done.
    internalQueue_.async([self = shared_from_this(), needsResume] { self->cancelWork(needsResume); });
    TESSRA_LOG_INFO(logger(), "cancel(needsResume:)", QStringLiteral("end"));
}

void FileUploadJob::cancelWork(bool needsResume)
{
    const TransferState* current = state_.get();
    // For a suspended job, a cancellation with needsResume is refused, since it is already where
    // it should be, but one without goes on to end it. Once the upload is validated it is the
    // other way round: ending is refused, suspending is not.
    const bool refused = isState<FileUploadResumingState>(current) || isState<FileUploadSuspendingState>(current)
        || isState<FileUploadTerminatingState>(current) || isState<FileUploadTerminatedState>(current)
        || (needsResume && isState<FileUploadSuspendedState>(current))
        // The service has the file: nothing is left to cancel.
        || (!needsResume && isValidated_.load());
    if (refused) {
        TESSRA_LOG_WARNING(logger(), "cancel(needsResume:)", QStringLiteral("now ") + current->name());
        return;
    }
    if (needsResume) {
        changeState(&FileUploadSuspendingState::shared());
        return;
    }
    // Recorded as an error so that terminate() aborts an open multipart upload; without one it
    // would treat the end as a success.
    setError(UploadError::cancelByUser().toError());
    changeState(&FileUploadTerminatingState::shared());
}

void FileUploadJob::resume()
{
    TESSRA_LOG_INFO(logger(), "resume()", QStringLiteral("begin"));
    internalQueue_.async([self = shared_from_this()] { self->resumeWork(); });
    TESSRA_LOG_INFO(logger(), "resume()", QStringLiteral("end"));
}

void FileUploadJob::resumeWork()
{
    progress_.get()->setCompletedUnitCount(0);
    const TransferState* current = state_.get();
    if (isState<FileUploadInitialState>(current)) {
        // A resumed job starts with a fresh allowance of retries, including one that was suspended
        // because they ran out.
        retry_.reset();
        changeNextState();
    } else if (isState<FileUploadSuspendedState>(current)) {
        // Resuming goes through its own state, whose action puts back the state saved by
        // suspend().
        retry_.reset();
        changeState(&FileUploadResumingState::shared());
    } else {
        TESSRA_LOG_WARNING(
            logger(), "resume()", QStringLiteral("unexpected resume in ") + current->name() + QStringLiteral(" state"));
    }
}

// Starts the job and blocks the caller until it has terminated, or until either this job or the
// folder job is cancelled. A cancelled folder job only ends the wait; this job is not cancelled
// here.
void FileUploadJob::waitUntilTerminated(const TransferJob& folderJob)
{
    TESSRA_LOG_INFO(logger(), "waitUntilTerminated(_:)", QStringLiteral("begin"));
    resume();
    // resume() only queues its work, so the job gets a moment to leave its old state before the
    // first look.
    clock_.sleepFor(std::chrono::seconds(1));
    while (!isCancelled() && !folderJob.isCancelled()) {
        if (isTerminated()) {
            TESSRA_LOG_INFO(logger(), "waitUntilTerminated(_:)", QStringLiteral("end"));
            return;
        }
        clock_.sleepFor(std::chrono::milliseconds(100));
    }
    TESSRA_LOG_INFO(logger(), "waitUntilTerminated(_:)",
        QStringLiteral("cancelled due to ") + state_.get()->name() + QStringLiteral(" state"));
    TESSRA_LOG_INFO(logger(), "waitUntilTerminated(_:)", QStringLiteral("end"));
}

void FileUploadJob::setRequestInFlight(bool inFlight)
{
    // Set and read through serialQueue_, because suspend() polls the flag on one thread while an
    // answer lowers it on another.
    serialQueue_.sync([this, inFlight] { internalRequestState_ = inFlight; });
}

bool FileUploadJob::requestInFlight()
{
    return serialQueue_.sync([this] { return internalRequestState_; });
}

void FileUploadJob::recordPart(std::uint64_t order, const QString& etag, std::uint64_t length)
{
    // The tag and the totals change in one block, so other work on serialQueue_ sees both or
    // neither. Assigning keeps one tag per part order, which the count in run() depends on.
    serialQueue_.sync([&] {
        etags_.insert_or_assign(order, etag);
        totalBytes_.update([length](std::uint64_t value) { return value + length; });
        totalCounts_.update([](std::uint64_t value) { return value + 1; });
    });
}

// The parent id "01" is sent as "0"; any other id goes out as it is.
QString FileUploadJob::sentParentID() const
{
    return parentID_ == QStringLiteral("01") ? QStringLiteral("0") : parentID_;
}

// Errs on the side of "changed": a file whose status cannot be read counts as modified, which
// makes the callers end the job.
bool FileUploadJob::fileChanged() const
{
    // The record's own check first: it logs a file that can no longer be read.
    if (file_->isModified()) {
        return true;
    }
    struct statx status {};
    if (statx(AT_FDCWD, file_->nativePath().constData(), AT_STATX_SYNC_AS_STAT, STATX_MTIME | STATX_SIZE, &status)
        != 0) {
        return true;
    }
    // Seconds and nanoseconds are joined so that a rewrite within the same second is noticed as
    // well.
    const auto date = FileTime(std::chrono::seconds(status.stx_mtime.tv_sec))
        + std::chrono::nanoseconds(status.stx_mtime.tv_nsec);
    // Either difference is enough: a file rewritten at the same length is caught by its date.
    return date != file_->date() || status.stx_size != file_->size();
}

} // namespace tessra::classic_upload
