#pragma once

#include <tessra/classic_upload/File.h>
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/FolderIDsCache.h>
#include <tessra/classic_upload/FolderWalker.h>
#include <tessra/classic_upload/RetryCounter.h>
#include <tessra/classic_upload/TransferJob.h>

#include <tessra/foundation/DispatchQueue.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::classic_upload {

// What a folder upload job talks to; every member has a working default.
struct FolderUploadEnvironment {
    // Handed to every file job; its client and clock serve the folder job too.
    FileUploadEnvironment files;
    const FolderWalker* walker = nullptr; // FolderWalker::standard()
};

// Uploads a local folder tree into a remote folder: walks the tree, has the
// backend precheck the whole upload, creates the remote folders parent first,
// then runs one file upload job per file, one at a time, in path order.
// cancel() and resume() return at once; their work and the whole chain of
// actions they set off run on "FolderUploadJob.interactionQueue".
//
// Only regular files (and links to regular files inside the tree) are
// uploaded; what the walk leaves out, and files without a remote parent, end
// the job with an error that names them once the rest is uploaded.
class FolderUploadJob final : public UploadJob, public std::enable_shared_from_this<FolderUploadJob> {
    struct Private { };

public:
    static std::shared_ptr<FolderUploadJob> create(
        QString baseFolderID, std::filesystem::path baseFolderLocalURL, QString name, FolderUploadEnvironment environment = {});

    FolderUploadJob(Private, QString baseFolderID, std::filesystem::path baseFolderLocalURL, QString name,
        FolderUploadEnvironment environment);
    ~FolderUploadJob() override;

    std::optional<foundation::Error> error() const override;
    bool isCancelled() const override { return isCancelled_.load(); }
    bool isExecuting() const override;
    bool isFinished() const override;
    bool isReady() const override;
    bool isSuspended() const override;
    bool isTerminated() const override;
    bool isUploading() const override;
    QString name() const override { return name_; }
    const foundation::Observable<std::shared_ptr<foundation::Progress>>& progress() const override { return progress_; }
    const foundation::Observable<const TransferState*>& state() const override { return state_; }
    const foundation::Observable<std::uint64_t>& totalBytes() const override { return totalBytes_; }
    const foundation::Observable<std::uint64_t>& totalBytesExpected() const override { return totalBytesExpected_; }
    const foundation::Observable<std::uint64_t>& totalCounts() const override { return totalCounts_; }
    const foundation::Observable<std::uint64_t>& totalCountsExpected() const override { return totalCountsExpected_; }
    const foundation::Observable<bool>& serviceBusy() const override { return serviceBusy_; }

    void cancel(bool needsResume) override;
    void resume() override;

    const QString& baseFolderID() const { return baseFolderID_; }
    const std::filesystem::path& baseFolderLocalURL() const { return baseFolderLocalURL_; }
    std::uint64_t defaultPartSize() const { return defaultPartSize_; }
    bool needsResume() const { return needsResume_.load(); }
    const TransferState* cancelledState() const { return cancelledState_.load(); }
    std::vector<std::shared_ptr<File>> filesInUpdateFolder() const;
    std::vector<std::shared_ptr<FileUploadJob>> fileUploadJobs() const;
    std::shared_ptr<FileUploadJob> currentFileUploadJob() const;
    const std::shared_ptr<FolderIDsCache>& folderIDs() const { return folderIDs_; }
    // What the last walk and job creation left out, as paths.
    QStringList leftOut() const;
    bool requestInFlight();
    RetryCounter& retry() { return retry_; }

private:
    // States
    void changeNextState();
    void changeState(const TransferState* newState);
    void performAction(const TransferState* entered, const TransferState* previous);
    // Actions
    void scan();
    void precheck();
    void create();
    std::optional<foundation::Error> createFolderInRemote(const QString& path);
    void run();
    void createFileUploadJobs();
    void suspend(const TransferState* previous);
    void terminate();
    void resumeSuspended();

    void cancelWork(bool needsResume);
    void resumeWork();
    void hop(std::function<void(FolderUploadJob&)> work);
    void setRequestInFlight(bool inFlight);
    void setError(std::optional<foundation::Error> error);
    void leaveOut(const QString& path);
    QString cancelledLine() const;
    // Runs the file job until it has ended or this job is cancelled; false
    // when this job was cancelled meanwhile.
    bool runFileJob(FileUploadJob& job);
    void recordOutcome(const std::shared_ptr<FileUploadJob>& job);
    void stopCurrentFileJob(const std::shared_ptr<FileUploadJob>& job);
    zvwsdk::ZVWRestClient& client() const;

    const QString baseFolderID_;
    const std::filesystem::path baseFolderLocalURL_;
    const QString name_;
    const FolderUploadEnvironment environment_;
    foundation::Clock& clock_;
    const std::uint64_t defaultPartSize_ = 314572800;

    foundation::Observable<std::shared_ptr<foundation::Progress>> progress_;
    foundation::Observable<const TransferState*> state_;
    foundation::Observable<std::uint64_t> totalBytes_ { 0 };
    foundation::Observable<std::uint64_t> totalBytesExpected_ { 0 };
    foundation::Observable<std::uint64_t> totalCounts_ { 0 };
    foundation::Observable<std::uint64_t> totalCountsExpected_ { 0 };
    foundation::Observable<bool> serviceBusy_ { false };

    foundation::DispatchQueue serialQueue_;
    // The backend keeps a plain pointer to it until it answers: one queue
    // for every folder job, living as long as the process.
    foundation::DispatchQueue& callbackQueue_;
    foundation::DispatchQueue internalQueue_;

    std::atomic<bool> isCancelled_ { false };
    std::atomic<bool> needsResume_ { false };
    std::atomic<const TransferState*> cancelledState_ { nullptr };
    bool internalRequestState_ = false; // only on serialQueue_
    const std::shared_ptr<FolderIDsCache> folderIDs_;
    RetryCounter retry_;

    std::mutex transitionMutex_; // the test and the change of state_ in changeState()
    mutable std::mutex mutex_; // the fields below
    std::optional<foundation::Error> error_;
    std::vector<std::shared_ptr<File>> filesInUpdateFolder_;
    std::vector<std::shared_ptr<FileUploadJob>> fileUploadJobs_;
    std::shared_ptr<FileUploadJob> currentFileUploadJob_;
    QStringList leftOut_;
};

} // namespace tessra::classic_upload
