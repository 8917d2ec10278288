/*
 * Defines the steps of file and folder uploads as shared, constant objects and links them through
 * next(). A job's regular course is a chain from the initial to the terminated state, with
 * suspending and resuming standing apart from it. The objects hold no data of a job, and one
 * instance of each serves all jobs. They live until the program ends, so pointers to them can be
 * kept without ownership.
 */
#include <tessra/classic_upload/UploadStates.h>

namespace tessra::classic_upload {

// Derives the display name from the type name: "FileUploadRunningState" with the family word
// "FileUpload" gives "RUNNING". Each occurrence of the two words is removed, so a state's own name
// must not contain them.
QString TransferState::name() const
{
    QString text = QString::fromLatin1(typeName());
    text.remove(QString::fromLatin1(familyWord()));
    text.remove(QStringLiteral("State"));
    return text.toUpper();
}

// A function-local static: made once on first use, also under racing threads.
#define TESSRA_UPLOAD_STATE_SHARED(Class)                                                                              \
    const Class& Class::shared()                                                                                       \
    {                                                                                                                  \
        static const Class instance;                                                                                   \
        return instance;                                                                                               \
    }
// The follower is fetched when next() is called, not when the states are set up, so the order of
// the lines below does not matter.
#define TESSRA_UPLOAD_STATE_NEXT(Class, Next)                                                                          \
    TESSRA_UPLOAD_STATE_SHARED(Class)                                                                                  \
    const TransferState* Class::next() const { return &Next::shared(); }
// A state without a follower returns null, which a caller stepping along the chain must test for.
#define TESSRA_UPLOAD_STATE_END(Class)                                                                                 \
    TESSRA_UPLOAD_STATE_SHARED(Class)                                                                                  \
    const TransferState* Class::next() const { return nullptr; }

// A file upload takes seven steps from initial to terminated. A folder upload takes six: it scans
// before the precheck, creates before it runs, and has no stopping state. No next() leads into a
// suspending or resuming state, so a job has to enter those explicitly; suspending goes on to
// suspended, while suspended and resuming end there and are left the same way.
TESSRA_UPLOAD_STATE_NEXT(FileUploadInitialState, FileUploadPrecheckingState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadPrecheckingState, FileUploadPartitioningState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadPartitioningState, FileUploadStartingState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadStartingState, FileUploadRunningState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadRunningState, FileUploadStoppingState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadStoppingState, FileUploadTerminatingState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadTerminatingState, FileUploadTerminatedState)
TESSRA_UPLOAD_STATE_END(FileUploadTerminatedState)
TESSRA_UPLOAD_STATE_NEXT(FileUploadSuspendingState, FileUploadSuspendedState)
TESSRA_UPLOAD_STATE_END(FileUploadSuspendedState)
TESSRA_UPLOAD_STATE_END(FileUploadResumingState)

TESSRA_UPLOAD_STATE_NEXT(FolderUploadInitialState, FolderUploadScanningState)
TESSRA_UPLOAD_STATE_NEXT(FolderUploadScanningState, FolderUploadPrecheckingState)
TESSRA_UPLOAD_STATE_NEXT(FolderUploadPrecheckingState, FolderUploadCreatingState)
TESSRA_UPLOAD_STATE_NEXT(FolderUploadCreatingState, FolderUploadRunningState)
TESSRA_UPLOAD_STATE_NEXT(FolderUploadRunningState, FolderUploadTerminatingState)
TESSRA_UPLOAD_STATE_NEXT(FolderUploadTerminatingState, FolderUploadTerminatedState)
TESSRA_UPLOAD_STATE_END(FolderUploadTerminatedState)
TESSRA_UPLOAD_STATE_NEXT(FolderUploadSuspendingState, FolderUploadSuspendedState)
TESSRA_UPLOAD_STATE_END(FolderUploadSuspendedState)
TESSRA_UPLOAD_STATE_END(FolderUploadResumingState)

} // namespace tessra::classic_upload
