#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Observable.h>
#include <tessra/foundation/Progress.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessra::classic_upload {

// A state of a transfer job. Every state is one class with one shared
// instance; jobs hold, pass and compare only those instances, so states are
// told apart by identity (or class), never by name.
class TransferState {
public:
    virtual ~TransferState() = default;
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;

    // The class name without its family word and "State", in capitals
    // ("FileUploadStartingState" gives "STARTING"); built on every read.
    QString name() const;
    // The fixed successor's shared instance, or nullptr.
    virtual const TransferState* next() const = 0;
    // The unqualified class name, e.g. "FolderUploadScanningState".
    virtual const char* typeName() const = 0;

protected:
    TransferState() = default;
    // "FileUpload" or "FolderUpload"; removed from the type name.
    virtual const char* familyWord() const = 0;
};

class UploadState : public TransferState { };

// Marks the states of file upload jobs.
class FileUploadState : public UploadState {
protected:
    const char* familyWord() const final { return "FileUpload"; }
};

// Marks the states of folder upload jobs.
class FolderUploadState : public UploadState {
protected:
    const char* familyWord() const final { return "FolderUpload"; }
};

// What the upload job queue and the transfer windows see of a job. The
// observable members tell their observers synchronously on the writer's
// thread; error() and isCancelled() are plain reads that notify nobody.
class TransferJob {
public:
    virtual ~TransferJob() = default;

    virtual std::optional<foundation::Error> error() const = 0;
    virtual bool isCancelled() const = 0;
    virtual bool isExecuting() const = 0;
    virtual bool isFinished() const = 0;
    virtual bool isReady() const = 0;
    virtual bool isSuspended() const = 0;
    virtual bool isTerminated() const = 0;
    virtual QString name() const = 0;
    virtual const foundation::Observable<std::shared_ptr<foundation::Progress>>& progress() const = 0;
    virtual const foundation::Observable<const TransferState*>& state() const = 0;
    virtual const foundation::Observable<std::uint64_t>& totalBytes() const = 0;
    virtual const foundation::Observable<std::uint64_t>& totalBytesExpected() const = 0;
    virtual const foundation::Observable<std::uint64_t>& totalCounts() const = 0;
    virtual const foundation::Observable<std::uint64_t>& totalCountsExpected() const = 0;
    // True while the job keeps asking a service that answers "too many
    // requests" (after the first few tries), so that its row can say so.
    virtual const foundation::Observable<bool>& serviceBusy() const
    {
        static const foundation::Observable<bool> never { false };
        return never;
    }

    // Pauses the job (true) so that resume() continues it, or ends it for
    // good as cancelled by the user (false). Returns at once.
    virtual void cancel(bool needsResume) = 0;
    // Starts a job that never ran, or continues a suspended one. Returns at once.
    virtual void resume() = 0;
};

class UploadJob : public TransferJob {
public:
    // In its running state.
    virtual bool isUploading() const = 0;
};

} // namespace tessra::classic_upload
