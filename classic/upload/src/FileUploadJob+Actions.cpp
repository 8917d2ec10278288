/*
 * Does the work behind each upload state: checking, cutting the file into parts, opening a
 * multipart upload, sending the parts, completing it, and suspending, ending or resuming the job.
 * An action ends by asking for a state change, and the next action runs inside that call. Where a
 * request is sent, its answer arrives on callbackQueue_ and hop() carries it to internalQueue_,
 * where the job goes on. Results of earlier actions (parts_, s3Key_, etags_, isValidated_) stay on
 * the job, so an action that runs again can skip finished work. isCancelled_ breaks the chain.
 */
#include <tessra/classic_upload/FileUploadJob.h>

#include "UploadLog.h"

#include <tessra/classic_upload/PartUploadOperation.h>
#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/zvwsdk/ZVWRestClient.h>

#include <chrono>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FileUploadJob+Actions"));
    return instance;
}

// "begin" now, "end" on every way out.
class Lines : public classic_upload::ActionLines {
public:
    explicit Lines(const char* function)
        : classic_upload::ActionLines(logger(), function)
    {
    }
};

QString cancelledLine(const TransferState* state)
{
    return QStringLiteral("cancelled due to ") + state->name() + QStringLiteral(" state");
}

} // namespace

// Unlike in start() and stop(), a failure here is not retried: whatever its code, it becomes the
// job's error and ends the job.
void FileUploadJob::precheck()
{
    const Lines lines("precheck()");
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "precheck()", cancelledLine(state_.get()));
        return;
    }
    // Raised before the request leaves, so that a quick answer cannot lower the flag first and
    // leave suspend() waiting for nothing.
    setRequestInFlight(true);
    client().uploadPrecheckWithParentID(
        sentParentID(), name(), file_->size(),
        [weak = weak_from_this()] {
            // The request holds only a weak pointer and so does not keep the job alive. An answer
            // for a job that is gone is dropped.
            if (const auto self = weak.lock()) {
                // callbackQueue_ is shared by all jobs, while the next action may block for long,
                // as run() does. The work therefore leaves that queue before the state changes.
                self->hop([](FileUploadJob& job) {
                    job.setRequestInFlight(false);
                    job.changeNextState();
                });
            }
        },
        [weak = weak_from_this()](const foundation::Error& failure) {
            if (const auto self = weak.lock()) {
                self->hop([failure](FileUploadJob& job) {
                    job.setRequestInFlight(false);
                    // The error must be set before the state changes, because terminate() runs
                    // inside changeState() and reads it to choose its way out.
                    job.setError(UploadError::classify(failure).toError());
                    job.changeState(&FileUploadTerminatingState::shared());
                });
            }
        },
        &callbackQueue_);
}

void FileUploadJob::partition()
{
    const Lines lines("partition()");
    TESSRA_LOG_INFO(logger(), "partition()", QStringLiteral("🔍 part size: %1").arg(defaultPartSize_));
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "partition()", cancelledLine(state_.get()));
        return;
    }
    if (fileChanged()) {
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    // On a repeated pass the existing list is kept, so the part orders used as keys in etags_
    // still fit it.
    if (!parts().empty()) {
        TESSRA_LOG_INFO(logger(), "partition()", QStringLiteral("parts already exist"));
        changeNextState();
        return;
    }
    const foundation::Result<PartCount> counted = file_->countParts(defaultPartSize_);
    if (!counted.ok()) {
        setError(counted.error());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    std::vector<std::shared_ptr<UploadPart>> made;
    const PartCount count = counted.value();
    // With no full part, the whole file becomes one part of order 1 at offset 0. The list is then
    // not empty, which run() would treat as an error.
    if (count.count == 0) {
        made.push_back(std::make_shared<UploadPart>(file_, count.rest, 0, 1));
    } else {
        // Orders start at 1 and offsets at 0. With a part size of 10, a count of 2 and a rest of
        // 5, the parts are order 1 at 0, order 2 at 10, and order 3 at 20 with length 5.
        for (std::uint64_t i = 0; i < count.count; ++i) {
            made.push_back(std::make_shared<UploadPart>(file_, defaultPartSize_, i * defaultPartSize_, i + 1));
        }
        if (count.rest != 0) {
            made.push_back(
                std::make_shared<UploadPart>(file_, count.rest, count.count * defaultPartSize_, count.count + 1));
        }
    }
    {
        // The list is finished before it is moved in under the lock, so parts() cannot copy a
        // half-built one.
        std::lock_guard lock(mutex_);
        parts_ = std::move(made);
    }
    changeNextState();
}

void FileUploadJob::start()
{
    const Lines lines("start()");
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "start()", cancelledLine(state_.get()));
        return;
    }
    // A key from an earlier pass means that the multipart upload is already open. Asking again
    // would open a second one and separate the recorded tags from their upload.
    if (!s3Key().isEmpty()) {
        TESSRA_LOG_INFO(logger(), "start()", QStringLiteral("s3Key already exist"));
        changeNextState();
        return;
    }
    setRequestInFlight(true);
    client().createMultipartUploadWithParentID(
        sentParentID(),
        [weak = weak_from_this()](const QString& key) {
            if (const auto self = weak.lock()) {
                self->hop([key](FileUploadJob& job) {
                    job.setRequestInFlight(false);
                    // The state may have moved on while the request was out. terminate() could not
                    // abort this upload, since s3Key_ was still empty then, so the abort has to
                    // happen here.
                    const TransferState* current = job.state_.get();
                    if (isState<FileUploadTerminatingState>(current) || isState<FileUploadTerminatedState>(current)) {
                        // Answered after the end: nobody will complete it.
                        job.abortUpload(key);
                        return;
                    }
                    {
                        // The key is stored even when the job is being suspended.
                        // changeNextState() then does nothing, and after a resumption start()
                        // finds the key and moves on.
                        std::lock_guard lock(job.mutex_);
                        job.s3Key_ = key;
                    }
                    job.changeNextState();
                });
            }
        },
        [weak = weak_from_this()](const foundation::Error& failure) {
            if (const auto self = weak.lock()) {
                self->hop([failure](FileUploadJob& job) { job.requestFailed(failure, &FileUploadJob::start); });
            }
        },
        &callbackQueue_);
}

void FileUploadJob::stop()
{
    const Lines lines("stop()");
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "stop()", cancelledLine(state_.get()));
        return;
    }
    // The completing request may have succeeded while the job was being suspended. Its success is
    // remembered here, so the upload is not completed twice.
    if (isValidated_.load()) {
        TESSRA_LOG_INFO(logger(), "stop()", QStringLiteral("uploads have already been validated"));
        changeNextState();
        return;
    }
    // The parts must all come from the file as it was recorded.
    if (fileChanged()) {
        setError(UploadError::fileModified().toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    setRequestInFlight(true);
    QStringList tags;
    // etags() is a map keyed by part order, so the tags are listed in ascending order however the
    // parts finished.
    for (const auto& [order, tag] : etags()) {
        tags.append(tag);
    }
    client().completeMultipartUploadWithParentID(
        sentParentID(), s3Key(), tags, name(),
        [weak = weak_from_this()](const foundation::Dictionary&) {
            if (const auto self = weak.lock()) {
                self->hop([](FileUploadJob& job) {
                    job.setRequestInFlight(false);
                    // Set before the state changes: from here on cancelWork() refuses a
                    // cancellation that does not ask for a resumption.
                    job.isValidated_.store(true);
                    job.changeNextState();
                });
            }
        },
        [weak = weak_from_this()](const foundation::Error& failure) {
            if (const auto self = weak.lock()) {
                self->hop([failure](FileUploadJob& job) { job.requestFailed(failure, &FileUploadJob::stop); });
            }
        },
        &callbackQueue_);
}

// Sorts a failed start() or stop() request into an end or another try. A 404 ends the job at once,
// while a 429, a 503 or a failure with a code outside 400 to 499 goes to countFailure().
void FileUploadJob::requestFailed(const foundation::Error& failure, Action retryAction)
{
    setRequestInFlight(false);
    const qint64 code = failure.code();
    // After a few refusals in a row the row says the service is busy; the job keeps trying.
    const int refused = code == 429 ? tooManyRequestsInARow_.fetch_add(1) + 1 : 0;
    // Only an unbroken run of 429 counts: 429, 429, 503, 429 leaves the counter at 1. A retry
    // calls its action directly and not through changeState(), so the counter survives from one
    // try to the next.
    if (code != 429) {
        tooManyRequestsInARow_.store(0);
    }
    // The third 429 in a row switches the flag on, and a failure with another code switches it off
    // again.
    setServiceBusy(refused >= 3);
    // A refusal ends the job; 429 asks to come back later, like a 5xx.
    if (code >= 400 && code <= 499 && code != 429) {
        setError(UploadError::httpClientError(failure).toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    countFailure(UploadError::classify(failure).toError(), retryAction, retryAction == &FileUploadJob::start ? "start()" : "stop()");
}

// Returns true when a retry has been scheduled. When the retries are used up it suspends the job
// instead of ending it, so the parts and tags are kept for a later resume().
bool FileUploadJob::countFailure(const foundation::Error& failure, Action retryAction, const char* function)
{
    try {
        retry_.increment(failure);
    } catch (const MaximumRetriesError& exceeded) {
        setError(exceeded.toError());
        changeState(&FileUploadSuspendingState::shared());
        return false;
    }
    const double delay = retry_.delay();
    TESSRA_LOG_INFO(logger(), function, retry_.message(delay));
    {
        // The action must be in place before the timer is armed, because a timer that finds
        // pendingRetry_ empty does nothing.
        std::lock_guard lock(mutex_);
        pendingRetry_ = retryAction;
    }
    // The delay is a fraction of seconds held in a double, so it is cast to the clock's own unit;
    // 1.5 stands for one and a half seconds.
    retryTimer_->schedule(std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(delay)));
    return true;
}

void FileUploadJob::setServiceBusy(bool busy)
{
    if (serviceBusy_.get() != busy) {
        serviceBusy_.set(busy);
    }
}

// Clearing pendingRetry_ also covers a timer block that has started but not yet taken its action.
// One that has taken it meets isCancelled_ at the top of the action, which is why callers set that
// flag first.
void FileUploadJob::withdrawRetries()
{
    retryTimer_->cancel();
    std::lock_guard lock(mutex_);
    pendingRetry_ = nullptr;
}

// Sends the parts that have no tag yet and blocks its thread until they are done. Calling it again
// is cheap for finished parts, so both a retry and a resumption simply start it from the top.
void FileUploadJob::run()
{
    const Lines lines("run()");
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "run()", cancelledLine(state_.get()));
        return;
    }
    const std::vector<std::shared_ptr<UploadPart>> allParts = parts();
    if (allParts.empty()) {
        setError(UploadError::unexpected(QStringLiteral("parts is nil")).toError());
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    std::uint64_t expected = 0;
    for (const auto& part : allParts) {
        expected += part->length();
    }
    const auto passProgress = foundation::Progress::create(static_cast<std::int64_t>(file_->size()));
    passProgress->setKind(foundation::Progress::kindFile);
    passProgress->setFileOperationKind(foundation::Progress::fileOperationKindUploading);
    // A folder job counts this file's bytes through the progress it was given.
    passProgress->replaceInParent(progress_.get());
    // Each pass counts on a fresh progress object, so bytes of parts that failed halfway in an
    // earlier pass are not carried over.
    progress_.set(passProgress);
    // The totals restart at zero with every pass; parts already tagged are added back in the loop
    // below.
    serialQueue_.sync([&] {
        totalBytesExpected_.set(expected);
        totalBytes_.set(0);
        totalCountsExpected_.set(allParts.size());
        totalCounts_.set(0);
    });
    {
        std::lock_guard lock(mutex_);
        lastPartFailure_.reset();
    }
    const QString key = s3Key();
    std::vector<std::shared_ptr<PartUploadOperation>> operations;
    qint64 batch = 0;
    for (const auto& part : allParts) {
        // Checked for every part, since the wait inside the loop may have ended through a
        // cancellation. Returning without a state change leaves the next state to suspend() or
        // terminate().
        if (isCancelled_.load()) {
            TESSRA_LOG_INFO(logger(), "run()", cancelledLine(state_.get()));
            return;
        }
        // recordPart() writes etags_ on serialQueue_, so the lookup has to run there too.
        const bool tagged = serialQueue_.sync([&] { return etags_.contains(part->order()); });
        if (tagged) {
            TESSRA_LOG_INFO(logger(), "run()", QStringLiteral("etag is exist of part %1").arg(part->order()));
            passProgress->addCompletedUnitCount(static_cast<std::int64_t>(part->length()));
            serialQueue_.sync([&] {
                totalBytes_.update([&](std::uint64_t value) { return value + part->length(); });
                totalCounts_.update([](std::uint64_t value) { return value + 1; });
            });
            continue;
        }
        auto operation = std::make_shared<PartUploadOperation>(shared_from_this(), part, sentParentID(), key, passProgress);
        operations.push_back(operation);
        operationQueue_.addOperation(operation);
        // At most three operations are queued before the loop waits. With 7 untagged parts it
        // waits after the 3rd and the 6th, and the 7th is waited for after the loop.
        if (++batch == 3) {
            TESSRA_LOG_INFO(logger(), "run()", QStringLiteral("ℹ️ Wait (%1)").arg(batch));
            operationQueue_.waitUntilAllOperationsAreFinished();
            TESSRA_LOG_INFO(logger(), "run()", QStringLiteral("ℹ️ Resume"));
            batch = 0;
        } else {
            TESSRA_LOG_INFO(logger(), "run()", QStringLiteral("ℹ️ Appending (%1)").arg(batch));
        }
    }
    TESSRA_LOG_INFO(logger(), "run()", QStringLiteral("create operations, waiting"));
    operationQueue_.waitUntilAllOperationsAreFinished();
    TESSRA_LOG_INFO(logger(), "run()", QStringLiteral("finish operations, restart"));
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "run()", cancelledLine(state_.get()));
        return;
    }
    std::optional<foundation::Error> lastFailure;
    // The list is in part order, so lastFailure ends up as the failure of the highest failed part.
    // A modified file ends the job at once and overrides the others.
    for (const auto& operation : operations) {
        if (auto failure = operation->error()) {
            lastFailure = failure;
            // A part read from a changed file must never join the object.
            if (UploadError::is(*failure, UploadError::Case::fileModified)) {
                setError(*failure);
                changeState(&FileUploadTerminatingState::shared());
                return;
            }
        }
    }
    // The tags decide success, not the operations: tags from earlier passes count as well. With 5
    // parts and 4 tags, the pass is counted as a failure and run() is tried again for the missing
    // part.
    const std::size_t tagCount = serialQueue_.sync([this] { return etags_.size(); });
    if (tagCount == allParts.size()) {
        changeNextState();
        return;
    }
    TESSRA_LOG_WARNING(logger(), "run()",
        QStringLiteral("parts.count(%1) != etags.count(%2)").arg(allParts.size()).arg(tagCount));
    countFailure(lastFailure ? *lastFailure : UploadError::unexpected(QStringLiteral("parts are missing")).toError(),
        &FileUploadJob::run, "run()");
}

// Stops the running work and remembers the state it came from, so that resumeSuspended() can enter
// it again. It blocks its thread until an outstanding request has been answered.
void FileUploadJob::suspend(const TransferState* previous)
{
    const Lines lines("suspend(_:)");
    if (const auto failure = error()) {
        UPLOAD_LOG_ERROR(logger(), "suspend(_:)", failure->localizedDescription());
    }
    // Must come before the operations are cancelled: run() wakes up from its wait then and has to
    // find the flag set.
    isCancelled_.store(true);
    cancelledState_.store(previous);
    // A retry that fired after a resumption would make a second pass or upload.
    withdrawRetries();
    operationQueue_.cancelAllOperations();
    // One line when the wait begins, not one per turn: a long answer would fill the log.
    if (requestInFlight()) {
        TESSRA_LOG_DEBUG(logger(), "suspend(_:)", QStringLiteral("🕐 wait until request completed"));
    }
    // The answer lowers the flag from another internalQueue_ block. Waiting for it lets a key or a
    // completed upload be recorded before the job counts as suspended.
    while (requestInFlight()) {
        clock_.sleepFor(std::chrono::milliseconds(100));
    }
    changeState(&FileUploadSuspendedState::shared());
    TESSRA_LOG_DEBUG(logger(), "suspend(_:)", QStringLiteral("✅️ suspended"));
}

// Serves both endings. Without an error nothing is aborted and there is no pause; with one, the
// multipart upload is given up first if it has a key.
void FileUploadJob::terminate()
{
    const Lines lines("terminate()");
    if (const auto failure = error()) {
        UPLOAD_LOG_ERROR(logger(), "terminate()", failure->localizedDescription());
        if (!s3Key().isEmpty()) {
            discardParts();
        }
        clock_.sleepFor(environment_.failurePause);
    }
    isCancelled_.store(true);
    // No state is kept to go back to, unlike in suspend().
    cancelledState_.store(nullptr);
    withdrawRetries();
    operationQueue_.cancelAllOperations();
    changeState(&FileUploadTerminatedState::shared());
}

void FileUploadJob::discardParts()
{
    const Lines lines("discardParts()");
    {
        std::lock_guard lock(mutex_);
        parts_.clear();
    }
    abortUpload(s3Key());
}

// Takes the key as an argument because start() also uses it for a key that was not stored in
// s3Key_.
void FileUploadJob::abortUpload(const QString& key)
{
    // Nothing retries an abort; its answer touches nothing of the job.
    client().abortMultipartUploadWithParentID(
        sentParentID(), key,
        [] { TESSRA_LOG_INFO(logger(), "discardParts()", QStringLiteral("discarded parts")); },
        [](const foundation::Error& failure) {
            UPLOAD_LOG_ERROR(logger(), "discardParts()", failure.localizedDescription());
        },
        &callbackQueue_);
}

void FileUploadJob::resumeSuspended()
{
    const Lines lines("resume(_:)");
    // The exchange empties the field, so a saved state is used for one resumption only.
    const TransferState* saved = cancelledState_.exchange(nullptr);
    if (saved == nullptr) {
        UPLOAD_LOG_ERROR(logger(), "resume(_:)", QStringLiteral("unexpected cancelled state"));
        changeState(&FileUploadTerminatingState::shared());
        return;
    }
    // The old error and the flag must be cleared first: the restored action runs inside
    // changeState(), would return at once on isCancelled_, and terminate() would take a leftover
    // error for a failure.
    setError(std::nullopt);
    isCancelled_.store(false);
    changeState(saved);
}

} // namespace tessra::classic_upload
