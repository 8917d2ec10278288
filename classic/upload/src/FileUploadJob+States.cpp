/*
 * Drives the job through its states. changeState() swaps the current state and at once runs the
 * matching action on the calling thread; that action, or the answer to its request, calls
 * changeNextState() or changeState() again. Steps that need no request therefore nest inside one
 * another's calls. Suspended and terminated have no action, so the chain comes to rest there.
 */
#include <tessra/classic_upload/FileUploadJob.h>

#include "UploadLog.h"

#include <tessra/classic_upload/UploadStates.h>

#include <tessra/classic_util/FileUtilities.h>

#include <cstdlib>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FileUploadJob+States"));
    return instance;
}

} // namespace

// Does nothing once the job is cancelled, so a late answer cannot push it past the state that
// suspend() or terminate() is about to set. A successor that is not a FileUploadState is passed on
// as null, which changeState() only logs.
void FileUploadJob::changeNextState()
{
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "changeNextState()",
            QStringLiteral("cancelled due to ") + state_.get()->name() + QStringLiteral(" state"));
        return;
    }
    const TransferState* next = state_.get()->next();
    changeState(dynamic_cast<const FileUploadState*>(next) != nullptr ? next : nullptr);
}

void FileUploadJob::changeState(const TransferState* newState)
{
    TESSRA_LOG_INFO(logger(), "changeState(_:)", QStringLiteral("begin in thread %1").arg(classic_util::threadNumber()));
    const TransferState* previous = state_.get();
    if (newState == nullptr) {
        TESSRA_LOG_WARNING(logger(), "changeState(_:)", QStringLiteral("next state does not exist"));
    } else if (newState == previous) {
        TESSRA_LOG_WARNING(logger(), "changeState(_:)", QStringLiteral("same as the current state"));
    } else if (isState<FileUploadTerminatedState>(previous)) {
        // Final: a late suspension or failure must not bring the job back.
        TESSRA_LOG_WARNING(logger(), "changeState(_:)", QStringLiteral("now ") + previous->name());
    } else {
        TESSRA_LOG_INFO(logger(), "changeState(_:)", previous->name() + QStringLiteral(" -> ") + newState->name());
        // A change of state is an answer or an end: the service is no longer refusing.
        tooManyRequestsInARow_.store(0);
        setServiceBusy(false);
        // performAction() picks the action from state_, so the new state has to be stored first.
        // The previous one is handed along for suspend(), which saves it as the place to resume.
        state_.set(newState);
        performAction(dynamic_cast<const FileUploadState*>(previous) != nullptr ? previous : nullptr);
    }
    TESSRA_LOG_INFO(logger(), "changeState(_:)", QStringLiteral("end"));
}

// Only suspend() uses the previous state. A state that matches no branch stops the process, so a
// new state type needs a branch here before it can be entered.
void FileUploadJob::performAction(const TransferState* previous)
{
    const TransferState* current = state_.get();
    if (isState<FileUploadInitialState>(current)) {
        changeNextState();
    } else if (isState<FileUploadPrecheckingState>(current)) {
        precheck();
    } else if (isState<FileUploadPartitioningState>(current)) {
        partition();
    } else if (isState<FileUploadStartingState>(current)) {
        start();
    } else if (isState<FileUploadRunningState>(current)) {
        run();
    } else if (isState<FileUploadStoppingState>(current)) {
        stop();
    } else if (isState<FileUploadSuspendingState>(current)) {
        suspend(previous);
    } else if (isState<FileUploadTerminatingState>(current)) {
        terminate();
    } else if (isState<FileUploadResumingState>(current)) {
        resumeSuspended();
    } else if (!isState<FileUploadTerminatedState>(current) && !isState<FileUploadSuspendedState>(current)) {
        UPLOAD_LOG_ERROR(logger(), "performAction(_:)", QStringLiteral("unexpected state"));
        std::abort();
    }
}

} // namespace tessra::classic_upload
