/*
 * Declares the steps of file and folder upload jobs as classes without data, so that a job's
 * position is just a pointer to one of them. A job moves along a chain by following next(), which
 * is fixed per class; the suspending and resuming chains are not successors of any main-chain
 * state, so a job has to enter them explicitly. The macro only declares shared() and next(), so a
 * new state needs a definition of both besides its line in the list. The private constructor keeps
 * shared() the one source of instances.
 */
#pragma once

#include <tessra/classic_upload/TransferJob.h>

namespace tessra::classic_upload {

// Each state class has exactly one instance, made on the first call of
// shared() (thread-safe) and kept until the process ends.
#define TESSRA_UPLOAD_STATE(Class, Family)                                                                             \
    class Class final : public Family {                                                                                \
    public:                                                                                                            \
        static const Class& shared();                                                                                  \
        const TransferState* next() const override;                                                                    \
        const char* typeName() const override { return #Class; }                                                       \
                                                                                                                       \
    private:                                                                                                           \
        Class() = default;                                                                                             \
    };

// INITIAL -> PRECHECKING -> PARTITIONING -> STARTING -> RUNNING -> STOPPING
// -> TERMINATING -> TERMINATED; SUSPENDING -> SUSPENDED; RESUMING ends.
TESSRA_UPLOAD_STATE(FileUploadInitialState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadPrecheckingState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadPartitioningState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadStartingState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadRunningState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadStoppingState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadTerminatingState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadTerminatedState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadSuspendingState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadSuspendedState, FileUploadState)
TESSRA_UPLOAD_STATE(FileUploadResumingState, FileUploadState)

// INITIAL -> SCANNING -> PRECHECKING -> CREATING -> RUNNING -> TERMINATING
// -> TERMINATED; SUSPENDING -> SUSPENDED; RESUMING ends.
TESSRA_UPLOAD_STATE(FolderUploadInitialState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadScanningState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadPrecheckingState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadCreatingState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadRunningState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadTerminatingState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadTerminatedState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadSuspendingState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadSuspendedState, FolderUploadState)
TESSRA_UPLOAD_STATE(FolderUploadResumingState, FolderUploadState)

#undef TESSRA_UPLOAD_STATE

// Whether `state` is the shared instance of State.
template <class State> bool isState(const TransferState* state)
{
    // Comparing addresses is enough because there is no second instance to meet. A null `state`
    // gives false, since the address of a referenced object is never null. FileUploadRunningState
    // and FolderUploadRunningState both read "RUNNING" by name(), yet a test for one is false for
    // the other.
    return state == &State::shared();
}

} // namespace tessra::classic_upload
