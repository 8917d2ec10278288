/*
 * Drives the job from one state to the next. changeNextState() asks the current state for its
 * successor, changeState() decides whether the move is allowed, and performAction() runs the step
 * that belongs to the new state. Steps call back into these methods, so several transitions can be
 * nested on one thread while a cancellation arrives on another.
 */
#include <tessra/classic_upload/FolderUploadJob.h>

#include "UploadLog.h"

#include <tessra/classic_upload/UploadStates.h>

#include <tessra/classic_util/FileUtilities.h>

#include <cstdlib>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FolderUploadJob+States"));
    return instance;
}

// Gives null for null and for states of another kind of job. changeState() takes null as "no next
// state" and leaves the job where it is.
const TransferState* asFolderState(const TransferState* state)
{
    return dynamic_cast<const FolderUploadState*>(state) != nullptr ? state : nullptr;
}

} // namespace

void FolderUploadJob::changeNextState()
{
    // A cancelled step may still finish its work and arrive here. It must not advance the job,
    // because suspend() or terminate() now decides the state.
    if (isCancelled_.load()) {
        const TransferState* saved = cancelledState_.load();
        TESSRA_LOG_INFO(logger(), "changeNextState()",
            saved != nullptr ? QStringLiteral("cancelled of ") + saved->name() + QStringLiteral(" state")
                             : QStringLiteral("cancelled due to ") + state_.get()->name() + QStringLiteral(" state"));
        return;
    }
    changeState(asFolderState(state_.get()->next()));
}

// Refused moves are logged and otherwise ignored, so callers need not check first. Terminated is
// never left, and suspended can be entered from suspending only: if a request fails during the
// wait in suspend() and ends the job, the later move to suspended is dropped.
void FolderUploadJob::changeState(const TransferState* newState)
{
    TESSRA_LOG_INFO(logger(), "changeState(_:)", QStringLiteral("begin in thread %1").arg(classic_util::threadNumber()));
    const TransferState* previous = nullptr;
    bool changed = false;
    {
        // Two threads may change the state at once (a cancellation beside a
        // working step): the test and the change are one step.
        std::lock_guard lock(transitionMutex_);
        previous = state_.get();
        if (newState == nullptr) {
            TESSRA_LOG_WARNING(logger(), "changeState(_:)", QStringLiteral("next state does not exist"));
        } else if (newState == previous) {
            TESSRA_LOG_WARNING(logger(), "changeState(_:)", QStringLiteral("same as the current state"));
        } else if (isState<FolderUploadTerminatedState>(previous)
            || (isState<FolderUploadSuspendedState>(newState) && !isState<FolderUploadSuspendingState>(previous))) {
            // Final: a late suspension or failure must not bring the job back.
            TESSRA_LOG_WARNING(logger(), "changeState(_:)", QStringLiteral("now ") + previous->name());
        } else {
            TESSRA_LOG_INFO(logger(), "changeState(_:)", previous->name() + QStringLiteral(" -> ") + newState->name());
            state_.set(newState);
            changed = true;
        }
    }
    if (changed) {
        // Runs after the lock is released: an action calls changeState() itself and may last as
        // long as the upload, and a cancellation has to get through meanwhile.
        performAction(newState, asFolderState(previous));
    }
    TESSRA_LOG_INFO(logger(), "changeState(_:)", QStringLiteral("end"));
}

void FolderUploadJob::performAction(const TransferState* current, const TransferState* previous)
{
    // Reached when a job suspended before its start is resumed, as the initial state is then the
    // saved one.
    if (isState<FolderUploadInitialState>(current)) {
        changeNextState();
    } else if (isState<FolderUploadScanningState>(current)) {
        scan();
    } else if (isState<FolderUploadPrecheckingState>(current)) {
        precheck();
    } else if (isState<FolderUploadCreatingState>(current)) {
        create();
    } else if (isState<FolderUploadRunningState>(current)) {
        run();
    } else if (isState<FolderUploadSuspendingState>(current)) {
        suspend(previous);
    } else if (isState<FolderUploadTerminatingState>(current)) {
        terminate();
    } else if (isState<FolderUploadResumingState>(current)) {
        // Suspended and terminated have no action; a state that matches nothing here stops the
        // program.
        resumeSuspended();
    } else if (!isState<FolderUploadTerminatedState>(current) && !isState<FolderUploadSuspendedState>(current)) {
        UPLOAD_LOG_ERROR(logger(), "performAction(_:)", QStringLiteral("unexpected state"));
        std::abort();
    }
}

} // namespace tessra::classic_upload
