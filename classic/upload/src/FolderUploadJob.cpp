/*
 * Holds the job's data and its entry points for starting, cancelling and resuming. cancel() and
 * resume() only queue their work on the concurrent internalQueue_ and return; the work then checks
 * the current state and triggers a transition. The queue has to be concurrent, since a
 * cancellation must run while a step such as run() still occupies a thread. mutex_ guards the
 * error and the lists, and their getters return copies, so callers can loop over them without
 * holding the lock.
 */
#include <tessra/classic_upload/FolderUploadJob.h>

#include "UploadLog.h"

#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FolderUploadJob"));
    return instance;
}

std::shared_ptr<foundation::Progress> folderProgress()
{
    auto progress = foundation::Progress::create();
    progress->setKind(foundation::Progress::kindFile);
    progress->setFileOperationKind(foundation::Progress::fileOperationKindUploading);
    return progress;
}

foundation::DispatchQueue& sharedCallbackQueue()
{
    // Allocated and not deleted, so the queue outlives static destruction and late callbacks still
    // find it. All folder jobs share it.
    static foundation::DispatchQueue* queue = new foundation::DispatchQueue(QStringLiteral("FolderUploadJob.callbackQueue"));
    return *queue;
}

} // namespace

// The job must be owned by a shared_ptr, because its methods call weak_from_this() and
// shared_from_this().
std::shared_ptr<FolderUploadJob> FolderUploadJob::create(
    QString baseFolderID, std::filesystem::path baseFolderLocalURL, QString name, FolderUploadEnvironment environment)
{
    return std::make_shared<FolderUploadJob>(
        Private {}, std::move(baseFolderID), std::move(baseFolderLocalURL), std::move(name), std::move(environment));
}

// The clock is chosen from the member environment_, as the parameter has been moved from by then;
// environment_ must therefore stay declared before clock_.
FolderUploadJob::FolderUploadJob(Private, QString baseFolderID, std::filesystem::path baseFolderLocalURL, QString name,
    FolderUploadEnvironment environment)
    : baseFolderID_(std::move(baseFolderID))
    , baseFolderLocalURL_(std::move(baseFolderLocalURL))
    , name_(std::move(name))
    , environment_(std::move(environment))
    , clock_(environment_.files.clock != nullptr ? *environment_.files.clock : foundation::defaultClock())
    , progress_(folderProgress())
    , state_(&FolderUploadInitialState::shared())
    , serialQueue_(QStringLiteral("FolderUploadJob.serialQueue"))
    , callbackQueue_(sharedCallbackQueue())
    , internalQueue_(QStringLiteral("FolderUploadJob.interactionQueue"), foundation::QueueKind::Concurrent)
    , folderIDs_(std::make_shared<FolderIDsCache>(std::make_shared<std::recursive_mutex>()))
{
}

FolderUploadJob::~FolderUploadJob()
{
    TESSRA_LOG_INFO(logger(), "deinit", QString());
}

zvwsdk::ZVWRestClient& FolderUploadJob::client() const
{
    return environment_.files.client != nullptr ? *environment_.files.client : zvwsdk::ZVWRestClient::sharedClient();
}

std::optional<foundation::Error> FolderUploadJob::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void FolderUploadJob::setError(std::optional<foundation::Error> error)
{
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::vector<std::shared_ptr<File>> FolderUploadJob::filesInUpdateFolder() const
{
    std::lock_guard lock(mutex_);
    return filesInUpdateFolder_;
}

std::vector<std::shared_ptr<FileUploadJob>> FolderUploadJob::fileUploadJobs() const
{
    std::lock_guard lock(mutex_);
    return fileUploadJobs_;
}

std::shared_ptr<FileUploadJob> FolderUploadJob::currentFileUploadJob() const
{
    std::lock_guard lock(mutex_);
    return currentFileUploadJob_;
}

QStringList FolderUploadJob::leftOut() const
{
    std::lock_guard lock(mutex_);
    return leftOut_;
}

// Does not look for duplicates; createFileUploadJobs() checks before calling it where a path could
// come twice.
void FolderUploadJob::leaveOut(const QString& path)
{
    std::lock_guard lock(mutex_);
    leftOut_.append(path);
}

bool FolderUploadJob::isExecuting() const
{
    const TransferState* current = state_.get();
    return isState<FolderUploadScanningState>(current) || isState<FolderUploadPrecheckingState>(current)
        || isState<FolderUploadCreatingState>(current) || isState<FolderUploadRunningState>(current);
}

// A suspended job counts as finished too, although it can be resumed; isTerminated() alone means
// the final end.
bool FolderUploadJob::isFinished() const
{
    return isSuspended() || isTerminated();
}

// True as soon as the job has left the initial state, including after its end.
bool FolderUploadJob::isReady() const
{
    return !isState<FolderUploadInitialState>(state_.get());
}

bool FolderUploadJob::isSuspended() const
{
    return isState<FolderUploadSuspendedState>(state_.get());
}

bool FolderUploadJob::isTerminated() const
{
    return isState<FolderUploadTerminatedState>(state_.get());
}

bool FolderUploadJob::isUploading() const
{
    return isState<FolderUploadRunningState>(state_.get());
}

// Runs work on internalQueue_ and away from the calling thread. The weak reference means that
// queued work does not keep the job alive; if the job is gone, the work is dropped.
void FolderUploadJob::hop(std::function<void(FolderUploadJob&)> work)
{
    internalQueue_.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void FolderUploadJob::setRequestInFlight(bool inFlight)
{
    // The flag is touched on serialQueue_ only, which orders its readers and writers. sync() waits
    // for the queue, so neither accessor may be called from serialQueue_ itself.
    serialQueue_.sync([this, inFlight] { internalRequestState_ = inFlight; });
}

bool FolderUploadJob::requestInFlight()
{
    return serialQueue_.sync([this] { return internalRequestState_; });
}

void FolderUploadJob::cancel(bool needsResume)
{
    TESSRA_LOG_INFO(logger(), "cancel(needsResume:)", QStringLiteral("begin"));
    // Stored before the work is queued: run() reads it when it sees isCancelled_ and passes the
    // choice on to the current file job.
    needsResume_.store(needsResume);
    // The strong reference keeps the job alive until the request has been handled.
    internalQueue_.async([self = shared_from_this(), needsResume] { self->cancelWork(needsResume); });
    TESSRA_LOG_INFO(logger(), "cancel(needsResume:)", QStringLiteral("end"));
}

void FolderUploadJob::cancelWork(bool needsResume)
{
    const TransferState* current = state_.get();
    // A job that is ending, ended or changing over ignores the request. A suspended job refuses
    // another suspension but can still be cancelled for good.
    const bool refused = isState<FolderUploadResumingState>(current) || isState<FolderUploadSuspendingState>(current)
        || isState<FolderUploadTerminatingState>(current) || isState<FolderUploadTerminatedState>(current)
        || (needsResume && isState<FolderUploadSuspendedState>(current));
    if (refused) {
        TESSRA_LOG_WARNING(
            logger(), "cancel(needsResume:)", QStringLiteral("now ") + current->name() + QStringLiteral(", ignored"));
        return;
    }
    if (!needsResume) {
        // Set before the transition, so terminate() and later readers of error() find the user's
        // cancellation as the reason.
        setError(UploadError::cancelByUser().toError());
        changeState(&FolderUploadTerminatingState::shared());
        return;
    }
    changeState(&FolderUploadSuspendingState::shared());
}

void FolderUploadJob::resume()
{
    TESSRA_LOG_INFO(logger(), "resume()", QStringLiteral("begin"));
    internalQueue_.async([self = shared_from_this()] { self->resumeWork(); });
    TESSRA_LOG_INFO(logger(), "resume()", QStringLiteral("end"));
}

// Starts a new job as well as resuming a suspended one. In other states the request is logged and
// has no effect on the state.
void FolderUploadJob::resumeWork()
{
    progress_.get()->setCompletedUnitCount(0);
    const TransferState* current = state_.get();
    if (isState<FolderUploadInitialState>(current)) {
        retry_.reset();
        changeNextState();
    } else if (isState<FolderUploadSuspendedState>(current)) {
        // Reset in both cases, so the job does not start with retries already used up before the
        // suspension.
        retry_.reset();
        changeState(&FolderUploadResumingState::shared());
    } else {
        TESSRA_LOG_WARNING(logger(), "resume()", QStringLiteral("now ") + current->name() + QStringLiteral(", ignored"));
    }
}

} // namespace tessra::classic_upload
