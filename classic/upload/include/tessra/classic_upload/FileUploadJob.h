#pragma once

#include <tessra/classic_upload/File.h>
#include <tessra/classic_upload/RetryCounter.h>
#include <tessra/classic_upload/TransferJob.h>
#include <tessra/classic_upload/UploadPart.h>

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/foundation/OperationQueue.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}
namespace tessra::network {
class TransferSession;
}

namespace tessra::classic_upload {

// What a file upload job talks to; every member has a working default.
struct FileUploadEnvironment {
    zvwsdk::ZVWRestClient* client = nullptr; // the shared client
    std::shared_ptr<network::TransferSession> transfers; // the engine's shared session
    foundation::Clock* clock = nullptr; // defaultClock()
    std::uint64_t basePartSize = 314572800; // tests choose small parts
    // How long a failed job pauses before it ends (the abort goes out meanwhile).
    foundation::Clock::Duration failurePause = std::chrono::seconds(1);
};

// Uploads one local file into a remote folder as one multipart upload,
// walking the file upload states. cancel() and resume() return at once; their
// work, the backend callbacks and the retries run on "FileUploadJob.internalQueue".
class FileUploadJob final : public UploadJob, public std::enable_shared_from_this<FileUploadJob> {
    struct Private { };

public:
    static constexpr std::uint64_t maxUploadParts = 10000;
    static constexpr std::uint64_t maximumFileSize = 5497558138880ULL; // 5 TiB

    // Fails with UploadError fileSizeExceeded above 5 TiB.
    static foundation::Result<std::shared_ptr<FileUploadJob>> create(
        std::shared_ptr<File> file, QString parentID, FileUploadEnvironment environment = {});

    // Returns once the backend answers queued so far (late aborts among them)
    // have been handled; before the process ends, and in tests.
    static void drainCallbacks();

    FileUploadJob(Private, std::shared_ptr<File> file, QString parentID, FileUploadEnvironment environment);
    ~FileUploadJob() override;

    std::optional<foundation::Error> error() const override;
    bool isCancelled() const override { return isCancelled_.load(); }
    bool isExecuting() const override;
    bool isFinished() const override;
    bool isReady() const override;
    bool isSuspended() const override;
    bool isTerminated() const override;
    bool isUploading() const override;
    QString name() const override;
    const foundation::Observable<std::shared_ptr<foundation::Progress>>& progress() const override { return progress_; }
    const foundation::Observable<const TransferState*>& state() const override { return state_; }
    const foundation::Observable<std::uint64_t>& totalBytes() const override { return totalBytes_; }
    const foundation::Observable<std::uint64_t>& totalBytesExpected() const override { return totalBytesExpected_; }
    const foundation::Observable<std::uint64_t>& totalCounts() const override { return totalCounts_; }
    const foundation::Observable<std::uint64_t>& totalCountsExpected() const override { return totalCountsExpected_; }
    const foundation::Observable<bool>& serviceBusy() const override { return serviceBusy_; }

    void cancel(bool needsResume) override;
    void resume() override;
    // Starts the job and blocks until it has terminated or either job is
    // cancelled; for the folder job that runs this one.
    void waitUntilTerminated(const TransferJob& folderJob);

    // A folder job gives a resumed file job a new child progress.
    void setProgress(std::shared_ptr<foundation::Progress> progress) { progress_.set(std::move(progress)); }

    const std::shared_ptr<File>& file() const { return file_; }
    const QString& parentID() const { return parentID_; }
    std::uint64_t defaultPartSize() const { return defaultPartSize_; }
    std::vector<std::shared_ptr<UploadPart>> parts() const;
    std::map<std::uint64_t, QString> etags() const;
    QString s3Key() const;
    bool isValidated() const { return isValidated_.load(); }
    const TransferState* cancelledState() const { return cancelledState_.load(); }
    RetryCounter& retry() { return retry_; }

private:
    friend class PartUploadOperation;
    using Action = void (FileUploadJob::*)();

    // States
    void changeNextState();
    void changeState(const TransferState* newState);
    void performAction(const TransferState* previous);
    // Actions
    void precheck();
    void partition();
    void start();
    void run();
    void stop();
    void suspend(const TransferState* previous);
    void terminate();
    void discardParts();
    void abortUpload(const QString& key);
    void resumeSuspended();

    // Runs `work` on the internal queue while the job still exists.
    void hop(std::function<void(FileUploadJob&)> work);
    void setRequestInFlight(bool inFlight);
    bool requestInFlight();
    void setError(std::optional<foundation::Error> error);
    // A failed start or completion: ends, retries or suspends the job.
    void requestFailed(const foundation::Error& failure, Action retryAction);
    // Counts the failure; false (and the job suspending) once the budget is spent.
    bool countFailure(const foundation::Error& failure, Action retryAction, const char* function);
    void withdrawRetries();
    void setServiceBusy(bool busy);
    void cancelWork(bool needsResume);
    void resumeWork();
    // The parent identifier as the backend is sent it ("01" as "0").
    QString sentParentID() const;
    // The file no longer matches the record (File::isModified(), or its size
    // changed): the job ends.
    bool fileChanged() const;
    void recordPart(std::uint64_t order, const QString& etag, std::uint64_t length);
    zvwsdk::ZVWRestClient& client() const;
    network::TransferSession& transfers() const;

    const std::shared_ptr<File> file_;
    const QString parentID_;
    const FileUploadEnvironment environment_;
    foundation::Clock& clock_;
    std::uint64_t defaultPartSize_;

    foundation::Observable<std::shared_ptr<foundation::Progress>> progress_;
    foundation::Observable<const TransferState*> state_;
    foundation::Observable<std::uint64_t> totalBytes_ { 0 };
    foundation::Observable<std::uint64_t> totalBytesExpected_ { 0 };
    foundation::Observable<bool> serviceBusy_ { false };
    std::atomic<int> tooManyRequestsInARow_ { 0 };
    foundation::Observable<std::uint64_t> totalCounts_ { 0 };
    foundation::Observable<std::uint64_t> totalCountsExpected_ { 0 };

    foundation::DispatchQueue serialQueue_;
    // The backend keeps a plain pointer to it until it answers, maybe after
    // the job is gone: one queue for every job, living as long as the process.
    foundation::DispatchQueue& callbackQueue_;
    foundation::DispatchQueue internalQueue_;
    foundation::OperationQueue operationQueue_;
    std::unique_ptr<foundation::DispatchTimer> retryTimer_;

    std::atomic<bool> isCancelled_ { false };
    std::atomic<bool> isValidated_ { false };
    std::atomic<const TransferState*> cancelledState_ { nullptr };
    bool internalRequestState_ = false; // only on serialQueue_
    std::map<std::uint64_t, QString> etags_; // only on serialQueue_
    RetryCounter retry_;

    mutable std::mutex mutex_; // error_, parts_, s3Key_, lastPartFailure_, pendingRetry_
    std::optional<foundation::Error> error_;
    std::vector<std::shared_ptr<UploadPart>> parts_;
    QString s3Key_;
    std::optional<foundation::Error> lastPartFailure_;
    Action pendingRetry_ = nullptr;
};

} // namespace tessra::classic_upload
