#pragma once

#include <tessra/classic_download/DownloadJob.h>
#include <tessra/classic_download/DownloadSession.h>

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/foundation/Semaphore.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}
namespace tessra::system {
class CrashReporter;
}

namespace tessra::classic_download {

// What download jobs talk to; every member has a working default.
struct DownloadEnvironment {
    zvwsdk::ZVWRestClient* client = nullptr; // the shared client
    network::TransferSession* transport = nullptr; // DownloadSession::sharedTransport()
    QString cacheFolder = {}; // the user's cache folder
    foundation::Clock* clock = nullptr; // defaultClock()
    system::CrashReporter* crashReporter = nullptr; // defaultCrashReporter(); none: no event
    // How much longer than the client's request timeout a finished file
    // waits for its digest.
    std::chrono::milliseconds digestWaitMargin = std::chrono::seconds(10);
};

// The reporter completion events go to when a job's environment names none;
// the program sets it once at launch.
void setDefaultCrashReporter(system::CrashReporter* reporter);
system::CrashReporter* defaultCrashReporter();

// Downloads one file of the service into a local folder: the address and
// the digest from the service, the contents through a DownloadSession,
// retries after a growing, randomised delay, then the SHA-1 check and the
// placement under a free name. resume() and cancel() return at once.
class FileDownloadJob final : public DownloadJob,
                              public DownloadSessionDelegate,
                              public std::enable_shared_from_this<FileDownloadJob> {
    struct Private { };

public:
    static constexpr qint64 maxRetry = 100;

    static std::shared_ptr<FileDownloadJob> create(
        QString ID, QString name, QString destFolder, DownloadEnvironment environment = {});
    FileDownloadJob(Private, QString ID, QString name, QString destFolder, DownloadEnvironment environment);
    ~FileDownloadJob() override;

    // 2^n seconds plus 0–1000 ms, capped at 300000 ms (from n = 9 on exactly).
    static qint64 autoRetryDelay(qint64 n);

    void resume() override;
    void cancel(bool needsResume) override;

    // The bytes the last progress report added (an increment).
    const foundation::Observable<qint64>& bytesWritten() const { return m_bytesWritten; }
    const QString& destFolder() const { return m_destFolder; }
    // A folder download's children send no completion event of their own.
    void setIsPartOfFolderDownload(bool part) { m_isPartOfFolderDownload = part; }
    bool isPartOfFolderDownload() const { return m_isPartOfFolderDownload; }

    qint64 autoRetryCount() const;
    bool isRetryScheduled() const;
    QUrl url() const;
    bool hasResumeData() const;

    // DownloadSessionDelegate
    void didWriteData(DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, qint64 bytesWritten,
        qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite) override;
    void didResumeAtOffset(DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, qint64 offset,
        qint64 expectedTotalBytes) override;
    void didFinishDownloadingTo(
        DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, const QString& location) override;
    void didCompleteWithError(DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task,
        const std::optional<foundation::Error>& error) override;
    void didBecomeInvalidWithError(DownloadSession&, const std::optional<foundation::Error>& error) override;

private:
    void requestAddress(std::uint64_t generation);
    void addressArrived(std::uint64_t generation, const QUrl& address);
    void addressFailed(std::uint64_t generation, const foundation::Error& failure);
    void requestDigest(std::uint64_t generation);
    void runRetry(std::uint64_t generation);
    void scheduleRetry(qint64 count, std::uint64_t generation);
    // Ends the job in `state` with `error`, letting its session go.
    void finish(qint64 state, std::optional<foundation::Error> error, bool dropResumeData);
    // Removes the partial file that resume data names (when it is in the cache's Downloads).
    void discardResumeFile(const QByteArray& resumeData) const;
    void dropStaleResumeFile(const std::optional<foundation::Error>& error);
    foundation::Result<QString> verifyAndPlace(const QString& location);
    std::optional<foundation::Error> waitForDigest(const QString& computed);
    void sendCompletionEvent(const QString& placedPath);
    bool isCurrentTask(const std::shared_ptr<DownloadSessionTask>& task) const;
    std::chrono::milliseconds transferTimeout() const;
    zvwsdk::ZVWRestClient& client() const;
    foundation::Clock& clock() const;
    std::shared_ptr<DownloadSession> makeSession();

    const QString m_destFolder;
    const DownloadEnvironment m_environment;
    foundation::Observable<qint64> m_bytesWritten { 0 };
    std::atomic<bool> m_isPartOfFolderDownload { false };
    std::unique_ptr<foundation::DispatchTimer> m_retryTimer;
    // Signalled when the digest or its failure arrives and at a final
    // cancellation, so that a finished file does not wait out a poll.
    foundation::Semaphore m_digestSignal;

    // Held while a state is decided and set, so that a start, a cancellation
    // and a task's end never overtake one another. Recursive: an observer may
    // call back into the job.
    std::recursive_mutex m_transition;

    mutable std::mutex m_mutex; // everything below
    std::shared_ptr<DownloadSession> m_session;
    std::shared_ptr<DownloadSessionTask> m_task;
    std::optional<QByteArray> m_resumeData;
    QUrl m_url;
    std::optional<QString> m_digest;
    std::optional<foundation::Error> m_requestHashError;
    qint64 m_autoRetryCount = -1;
    bool m_needsResume = true;
    bool m_startPending = false;
    bool m_retryScheduled = false;
    // Every start and every cancellation moves it on; answers and retries
    // of an earlier one are dropped.
    std::uint64_t m_generation = 0;
    std::uint64_t m_retryGeneration = 0;
    std::optional<foundation::Clock::TimePoint> m_benchmark;
};

} // namespace tessra::classic_download
