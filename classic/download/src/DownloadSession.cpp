/*
 * Runs downloads as a session's tasks and reports their progress and end to a delegate. A task
 * waits suspended until resume(), or a cancel, has launch() either refuse it or hand its request
 * to the transport; both ways lead to complete(), which reports the result and forgets the task.
 * Callbacks go through one SerialDelivery, so the delegate hears of them one at a time and in
 * order. Session and unfinished task hold each other, a cycle that complete() and invalidate()
 * break. Once invalidated, a session makes no new tasks and drops its delegate after the last one
 * ends.
 */
#include <tessra/classic_download/DownloadSession.h>

#include <tessra/network/URLError.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <deque>
#include <map>
#include <mutex>

namespace tessra::classic_download {

using foundation::Error;
using network::TransferResult;

namespace {

constexpr quint32 kResumeDataMagic = 0x54524431; // "TRD1"

} // namespace

// Runs what it is given one at a time and in the order given, on a queue
// that may run many operations at once: each operation runs the oldest
// waiting block under one lock.
class SerialDelivery final : public foundation::TaskExecutor, public std::enable_shared_from_this<SerialDelivery> {
public:
    explicit SerialDelivery(foundation::OperationQueue& queue)
        : m_queue(queue)
    {
    }

    void post(std::function<void()> task) override
    {
        {
            // Queued before the operation is added, so each operation finds at least one block
            // waiting and front() is never called on an empty list.
            std::lock_guard lock(m_listMutex);
            m_waiting.push_back(std::move(task));
        }
        m_queue.addOperation([self = shared_from_this()] { self->runOldest(); });
    }

private:
    void runOldest()
    {
        // Taken before the block is picked: were it taken after, two threads could pick A and B
        // and then run B first. The list lock is free again while the block runs, so a block may
        // post further ones.
        std::lock_guard running(m_runMutex);
        std::function<void()> task;
        {
            std::lock_guard lock(m_listMutex);
            task = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        task();
    }

    foundation::OperationQueue& m_queue;
    std::mutex m_runMutex;
    std::mutex m_listMutex;
    std::deque<std::function<void()>> m_waiting;
};

// What a task and its session share. The mutex guards the fields below it down to the handler, and
// session as well, which complete() clears; request and undecodable never change and are read
// without it.
struct DownloadSessionTask::Shared {
    std::shared_ptr<DownloadSession> session;
    const network::DownloadRequest request;
    const bool undecodable;

    mutable std::mutex mutex;
    State state = State::suspended;
    std::optional<HTTPResponse> response;
    network::TransferTask transfer;
    bool cancelRequested = false;
    std::function<void(std::optional<QByteArray>)> resumeDataHandler;

    // Delegate queue only: the total told last, for the increments.
    qint64 told = 0;

    Shared(std::shared_ptr<DownloadSession> owner, network::DownloadRequest download, bool unreadable)
        : session(std::move(owner))
        , request(std::move(download))
        , undecodable(unreadable)
    {
    }
};

// The mutex guards the fields after it; those before it are set once and read without it. Where a
// task's mutex is needed at the same time, this one is taken first.
struct DownloadSession::Impl {
    DownloadSessionConfiguration configuration;
    foundation::OperationQueue& delegateQueue;
    std::shared_ptr<SerialDelivery> delivery;

    mutable std::mutex mutex;
    std::shared_ptr<DownloadSessionDelegate> delegate;
    std::map<std::uint64_t, std::shared_ptr<DownloadSessionTask>> tasks; // not yet completed
    std::uint64_t lastIdentifier = 0;
    bool invalidating = false;
    bool invalidationTold = false;

    Impl(DownloadSessionConfiguration config, std::shared_ptr<DownloadSessionDelegate> sessionDelegate,
        foundation::OperationQueue& queue)
        : configuration(std::move(config))
        , delegateQueue(queue)
        , delivery(std::make_shared<SerialDelivery>(queue))
        , delegate(std::move(sessionDelegate))
    {
    }
};

DownloadSessionTask::DownloadSessionTask(std::uint64_t identifier, std::shared_ptr<Shared> shared)
    : m_identifier(identifier)
    , m_shared(std::move(shared))
{
}

DownloadSessionTask::State DownloadSessionTask::state() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state;
}

std::optional<HTTPResponse> DownloadSessionTask::response() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->response;
}

void DownloadSessionTask::resume()
{
    // Copied under the lock, since complete() clears the task's own reference. launch() is called
    // after unlocking because it locks the same mutex.
    std::shared_ptr<DownloadSession> session;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state != State::suspended) {
            return;
        }
        m_shared->state = State::running;
        session = m_shared->session;
    }
    session->launch(m_identifier);
}

void DownloadSessionTask::cancel()
{
    cancelByProducingResumeData({});
}

// Cancelling takes one of three ways: a suspended task is launched so that launch() refuses it, a
// known transfer is cancelled here, and a task whose transfer is not stored yet is left to
// launch(), which checks cancelRequested again. The handler is called from complete(); a call
// after completion or an earlier cancel returns without using its handler.
void DownloadSessionTask::cancelByProducingResumeData(std::function<void(std::optional<QByteArray>)> handler)
{
    network::TransferTask transfer;
    bool launchNow = false;
    std::shared_ptr<DownloadSession> session;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state == State::completed || m_shared->cancelRequested) {
            return;
        }
        m_shared->cancelRequested = true;
        m_shared->resumeDataHandler = std::move(handler);
        if (m_shared->state == State::suspended) {
            // Never started: it completes as cancelled, reporting running until then.
            m_shared->state = State::running;
            launchNow = true;
            session = m_shared->session;
        }
        transfer = m_shared->transfer;
    }
    if (launchNow) {
        session->launch(m_identifier);
    } else if (transfer.isValid()) {
        transfer.cancel();
    }
}

DownloadSession::DownloadSession(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

DownloadSession::~DownloadSession() = default;

std::shared_ptr<DownloadSession> DownloadSession::create(DownloadSessionConfiguration configuration,
    std::shared_ptr<DownloadSessionDelegate> delegate, foundation::OperationQueue& delegateQueue)
{
    if (configuration.transport == nullptr) {
        configuration.transport = &sharedTransport();
    }
    return std::make_shared<DownloadSession>(
        std::make_unique<Impl>(std::move(configuration), std::move(delegate), delegateQueue));
}

network::TransferSession& DownloadSession::sharedTransport()
{
    static network::TransferSession transport;
    return transport;
}

std::shared_ptr<DownloadSessionDelegate> DownloadSession::delegate() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->delegate;
}

bool DownloadSession::isInvalidated() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->invalidating;
}

std::shared_ptr<DownloadSessionTask> DownloadSession::downloadTask(const QUrl& url, std::chrono::milliseconds timeout)
{
    network::DownloadRequest request;
    request.url = url;
    request.cacheFolder = m_impl->configuration.cacheFolder;
    request.options.idleTimeout = timeout;
    return makeTask(std::move(request), false);
}

std::shared_ptr<DownloadSessionTask> DownloadSession::downloadTask(const QByteArray& resumeData, std::chrono::milliseconds timeout)
{
    network::DownloadRequest request;
    request.cacheFolder = m_impl->configuration.cacheFolder;
    request.options.idleTimeout = timeout;
    const auto decoded = decodeResumeData(resumeData);
    if (decoded) {
        request.url = decoded->url;
        request.resumeData = decoded;
    }
    // Resume data that can't be read still yields a task; once resumed it fails with
    // URLErrorBadServerResponse, so the caller learns of it through the delegate like any other
    // failure.
    return makeTask(std::move(request), !decoded.has_value());
}

// Null once the session is being invalidated, so callers must check. From here on the map keeps
// the task and the task keeps the session, even if nobody resumes it; identifiers count up from 1.
std::shared_ptr<DownloadSessionTask> DownloadSession::makeTask(network::DownloadRequest request, bool undecodable)
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->invalidating) {
        return nullptr;
    }
    const std::uint64_t identifier = ++m_impl->lastIdentifier;
    auto task = std::make_shared<DownloadSessionTask>(identifier,
        std::make_shared<DownloadSessionTask::Shared>(shared_from_this(), std::move(request), undecodable));
    m_impl->tasks.emplace(identifier, task);
    return task;
}

void DownloadSession::launch(std::uint64_t identifier)
{
    std::shared_ptr<DownloadSessionTask> task;
    {
        std::lock_guard lock(m_impl->mutex);
        const auto found = m_impl->tasks.find(identifier);
        if (found == m_impl->tasks.end()) {
            return;
        }
        task = found->second;
    }
    auto& shared = *task->m_shared;
    std::optional<qint64> refusal;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.cancelRequested) {
            refusal = network::URLErrorCancelled;
        } else if (shared.undecodable) {
            refusal = network::URLErrorBadServerResponse;
        }
    }
    const auto self = shared_from_this();
    if (refusal) {
        // Posted rather than called, so the refusal arrives in turn with the other callbacks.
        m_impl->delivery->post([self, task, code = *refusal] {
            TransferResult result;
            result.error = network::makeURLError(code);
            self->complete(task, std::move(result));
        });
        return;
    }
    network::TransferHandlers handlers;
    handlers.queue = m_impl->delivery.get();
    // The handlers keep the delivery alive for as long as the transfer may post to it.
    handlers.progress = [self, task, delivery = m_impl->delivery](const network::TransferProgress& progress) {
        auto& shared = *task->m_shared;
        // After 300 bytes were told, a report of 500 gives an increment of 200; a second report of
        // 500 gives 0 and is dropped.
        const qint64 increment = progress.bytesReceived - shared.told;
        if (increment <= 0) {
            return;
        }
        shared.told = progress.bytesReceived;
        if (auto delegate = self->delegate()) {
            delegate->didWriteData(*self, task, increment, progress.bytesReceived, progress.totalBytesToReceive);
        }
    };
    handlers.resumed = [self, task](qint64 offset, qint64 expectedTotal) {
        // Bytes kept from an earlier attempt are not new: resumed at 1000, a first report of 1500
        // tells 500.
        task->m_shared->told = offset;
        if (auto delegate = self->delegate()) {
            delegate->didResumeAtOffset(*self, task, offset, expectedTotal);
        }
    };
    handlers.completion = [self, task](TransferResult result) { self->complete(task, std::move(result)); };
    const network::TransferTask transfer = m_impl->configuration.transport->download(shared.request, handlers);
    bool cancelNow = false;
    {
        // A cancel that came while the transport was being called found no valid transfer to stop,
        // so cancelRequested is read again once the transfer is stored.
        std::lock_guard lock(shared.mutex);
        shared.transfer = transfer;
        cancelNow = shared.cancelRequested;
    }
    if (cancelNow) {
        transfer.cancel();
    }
}

// Ends a task in a fixed order: the response is stored first, then come the finished file, the
// resume data handler, the completed state and the final call. The task leaves the map only after
// that call, so the session can't be reported invalid before its last task. Callers hold a
// reference to the session, so clearing the task's own does not destroy it midway.
void DownloadSession::complete(const std::shared_ptr<DownloadSessionTask>& task, TransferResult result)
{
    auto& shared = *task->m_shared;
    std::optional<Error> error = result.error;
    std::optional<QByteArray> resumeData;
    if (result.resumeData) {
        resumeData = encodeResumeData(*result.resumeData);
    }
    std::function<void(std::optional<QByteArray>)> resumeDataHandler;
    {
        std::lock_guard lock(shared.mutex);
        if (result.statusCode > 0) {
            shared.response = HTTPResponse { result.statusCode, result.headers };
        }
        resumeDataHandler = std::move(shared.resumeDataHandler);
    }
    const auto delegate = this->delegate();
    if (error && resumeData) {
        // The error is rebuilt from domain, code and user info, so an underlying error has to be
        // attached again.
        Error carrying(error->domain(), error->code(), error->userInfo().inserting(kResumeDataKey, *resumeData));
        error = error->underlyingError() != nullptr ? carrying.withUnderlyingError(*error->underlyingError()) : carrying;
    }
    // The delegate must move or read the file within this call; whatever is still at that path
    // afterwards is removed.
    if (!error && delegate) {
        delegate->didFinishDownloadingTo(*this, task, result.file);
    }
    if (!error && !result.file.isEmpty() && QFileInfo::exists(result.file)) {
        QFile::remove(result.file);
    }
    // Gets nullopt when there is nothing to resume, for instance when the download finished before
    // the cancel reached it.
    if (resumeDataHandler) {
        resumeDataHandler(resumeData);
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.state = DownloadSessionTask::State::completed;
        shared.transfer = {};
    }
    if (delegate) {
        delegate->didCompleteWithError(*this, task, error);
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->tasks.erase(task->identifier());
    }
    // The task no longer needs its session; the session lives on in its owner.
    {
        std::lock_guard lock(shared.mutex);
        shared.session.reset();
    }
    invalidateIfIdle();
}

void DownloadSession::finishTasksAndInvalidate()
{
    invalidate(false);
}

void DownloadSession::invalidateAndCancel()
{
    invalidate(true);
}

void DownloadSession::invalidate(bool cancelRunning)
{
    std::vector<std::shared_ptr<DownloadSessionTask>> running;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->invalidating) {
            return;
        }
        m_impl->invalidating = true;
        for (auto it = m_impl->tasks.begin(); it != m_impl->tasks.end();) {
            auto& shared = *it->second->m_shared;
            std::lock_guard taskLock(shared.mutex);
            if (shared.state == DownloadSessionTask::State::suspended) {
                // Never started: it will not run now.
                shared.state = DownloadSessionTask::State::completed;
                shared.session.reset();
                it = m_impl->tasks.erase(it);
            } else {
                running.push_back(it->second);
                ++it;
            }
        }
    }
    if (cancelRunning) {
        for (const auto& task : running) {
            task->cancel();
        }
    }
    invalidateIfIdle();
}

// Called from invalidate() and after each completion, since either may be the last event;
// invalidationTold lets one call through.
void DownloadSession::invalidateIfIdle()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->invalidating || !m_impl->tasks.empty() || m_impl->invalidationTold) {
            return;
        }
        m_impl->invalidationTold = true;
    }
    m_impl->delivery->post([self = shared_from_this()] {
        std::shared_ptr<DownloadSessionDelegate> delegate;
        {
            std::lock_guard lock(self->m_impl->mutex);
            // Moved out under the lock, so the session no longer holds the delegate, and called
            // after unlocking, so the delegate may use the session's methods.
            delegate = std::move(self->m_impl->delegate);
        }
        if (delegate) {
            delegate->didBecomeInvalidWithError(*self, std::nullopt);
        }
    });
}

QByteArray DownloadSession::encodeResumeData(const network::ResumeData& data)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // A fixed stream version keeps the bytes readable under another Qt version. The order and
    // types of the fields must match decodeResumeData().
    stream.setVersion(QDataStream::Qt_6_0);
    stream << kResumeDataMagic << data.url.toString(QUrl::FullyEncoded) << data.validator << data.offset << data.file;
    return bytes;
}

std::optional<network::ResumeData> DownloadSession::decodeResumeData(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    QString url;
    network::ResumeData data;
    stream >> magic >> url >> data.validator >> data.offset >> data.file;
    // Truncated data fails the status, extra bytes fail atEnd(); an empty validator is accepted.
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || magic != kResumeDataMagic || data.offset < 0
        || data.file.isEmpty()) {
        return std::nullopt;
    }
    data.url = QUrl(url, QUrl::StrictMode);
    if (!data.url.isValid()) {
        return std::nullopt;
    }
    return data;
}

void DownloadSession::discardResumeData(const QByteArray& resumeData, const QString& cacheFolder)
{
    const auto decoded = decodeResumeData(resumeData);
    if (!decoded || cacheFolder.isEmpty()) {
        return;
    }
    // Resume data names a file by path, so it is deleted only when it is a regular file directly
    // in the cache folder's Downloads folder. Both paths are compared in canonical form, with
    // links and ".." resolved; a missing folder has an empty one and ends the matter.
    const QString folder = QFileInfo(QDir(cacheFolder).filePath(QStringLiteral("Downloads"))).canonicalFilePath();
    const QFileInfo file(decoded->file);
    if (!folder.isEmpty() && file.canonicalPath() == folder && file.isFile() && !file.isSymLink()) {
        QFile::remove(file.absoluteFilePath());
    }
}

} // namespace tessra::classic_download
