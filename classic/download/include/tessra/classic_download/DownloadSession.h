#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/OperationQueue.h>
#include <tessra/network/HttpHeaders.h>
#include <tessra/network/TransferSession.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tessra::classic_download {

class DownloadSession;
class SerialDelivery;

// The user-info key under which a failed or cancelled task's error carries
// the data to continue it (a byte buffer for DownloadSession::downloadTask).
inline const QString kResumeDataKey = QStringLiteral("NSURLSessionDownloadTaskResumeData");

struct HTTPResponse {
    int statusCode = 0;
    network::HttpHeaders headers;
};

// One download of a session. A task is created suspended; resume() starts it.
// A task asked to cancel reports running until its completion has been told.
class DownloadSessionTask {
public:
    enum class State { suspended, running, completed };

    std::uint64_t identifier() const { return m_identifier; }
    State state() const;
    // The answer's status and headers once it arrived.
    std::optional<HTTPResponse> response() const;

    void resume();
    void cancel();
    // Cancels; `handler` gets the resume data (none when the transfer cannot
    // continue) on the delegate queue, just before the completion is told.
    void cancelByProducingResumeData(std::function<void(std::optional<QByteArray>)> handler);

    struct Shared;
    // Made by DownloadSession only.
    DownloadSessionTask(std::uint64_t identifier, std::shared_ptr<Shared> shared);

private:
    friend class DownloadSession;
    const std::uint64_t m_identifier;
    const std::shared_ptr<Shared> m_shared;
};

// What a session tells, one call at a time, in this order per task, on the
// delegate queue: progress and a resumption while data arrives, then for an
// answer without a transport failure the finish (`location` is the file of a
// 2xx answer, empty for any other status; a file still there when the call
// returns is removed), then the completion; last, once the session is
// invalidated and nothing runs, the invalidation.
class DownloadSessionDelegate {
public:
    virtual ~DownloadSessionDelegate() = default;
    virtual void didWriteData(DownloadSession&, const std::shared_ptr<DownloadSessionTask>&, qint64 bytesWritten,
        qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
    {
        (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpectedToWrite;
    }
    virtual void didResumeAtOffset(
        DownloadSession&, const std::shared_ptr<DownloadSessionTask>&, qint64 offset, qint64 expectedTotalBytes)
    {
        (void)offset, (void)expectedTotalBytes;
    }
    virtual void didFinishDownloadingTo(
        DownloadSession&, const std::shared_ptr<DownloadSessionTask>&, const QString& location)
    {
        (void)location;
    }
    virtual void didCompleteWithError(
        DownloadSession&, const std::shared_ptr<DownloadSessionTask>&, const std::optional<foundation::Error>&)
    {
    }
    virtual void didBecomeInvalidWithError(DownloadSession&, const std::optional<foundation::Error>&) { }
};

struct DownloadSessionConfiguration {
    // The transfers' thread; the process's shared one when none is given.
    network::TransferSession* transport = nullptr;
    // Bodies and partial files go to a 0700 folder "Downloads" under it.
    QString cacheFolder;
};

// The downloads of one start of a job over the transfer layer, with the
// delegate and queue a file download job expects. The session keeps its
// delegate until it is invalidated; the delegate queue must outlive it.
class DownloadSession : public std::enable_shared_from_this<DownloadSession> {
public:
    static std::shared_ptr<DownloadSession> create(DownloadSessionConfiguration configuration,
        std::shared_ptr<DownloadSessionDelegate> delegate, foundation::OperationQueue& delegateQueue);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // A GET of `url`; `timeout` is how long the transfer may go without a
    // byte. None once the session is invalidated.
    std::shared_ptr<DownloadSessionTask> downloadTask(
        const QUrl& url, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Continues where the resume data stopped (Range and If-Range with its
    // validator). Resume data that cannot be read completes the task with
    // URL error -1011. None once the session is invalidated.
    std::shared_ptr<DownloadSessionTask> downloadTask(
        const QByteArray& resumeData, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Lets running tasks end, then tells the invalidation.
    void finishTasksAndInvalidate();
    // Cancels what runs, then tells the invalidation.
    void invalidateAndCancel();
    bool isInvalidated() const;

    // Removes the partial file that resume data names, when it lies in this
    // configuration's cache; for resume data that will not be used again.
    static void discardResumeData(const QByteArray& resumeData, const QString& cacheFolder);

    static QByteArray encodeResumeData(const network::ResumeData& data);
    static std::optional<network::ResumeData> decodeResumeData(const QByteArray& bytes);

    // The process's transfer thread for downloads.
    static network::TransferSession& sharedTransport();

    struct Impl;
    explicit DownloadSession(std::unique_ptr<Impl> impl);

private:
    friend class DownloadSessionTask;
    std::shared_ptr<DownloadSessionTask> makeTask(network::DownloadRequest request, bool undecodable);
    void launch(std::uint64_t identifier);
    void complete(const std::shared_ptr<DownloadSessionTask>& task, network::TransferResult result);
    void invalidate(bool cancelRunning);
    void invalidateIfIdle();
    std::shared_ptr<DownloadSessionDelegate> delegate() const;

    std::unique_ptr<Impl> m_impl;
};

} // namespace tessra::classic_download
