/*
 * Downloads one remote file and places it in the destination folder once its SHA-1 digest matches
 * the service's. resume() asks for the address, addressArrived() asks for the digest and starts a
 * session task, and the session's callbacks then drive progress, verification, retries and the end
 * of the job through finish(). m_mutex guards the fields, while m_transition is held across whole
 * state changes; where both are needed, m_transition comes first. Each start and each cancel that
 * gets through raises m_generation, so answers and retries belonging to an earlier start recognise
 * themselves as withdrawn.
 */
#include <tessra/classic_download/FileDownloadJob.h>

#include "DownloadLog.h"

#include <tessra/classic_download/DownloadError.h>
#include <tessra/classic_download/FilePlacement.h>

#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_util/Digests.h>
#include <tessra/classic_util/FileUtilities.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/network/URLError.h>
#include <tessra/security/SecureRandom.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace tessra::classic_download {

using foundation::Error;
using namespace std::chrono_literals;

namespace {

const QString kSource = QStringLiteral("TESSRA/FileDownloadJob");
// The longest single sleep in waitForDigest(), which then looks at the job's fields again even if
// no signal came.
constexpr auto kDigestPoll = 500ms;

// A plain pointer without ownership, atomic because jobs read it from queue threads while it may
// be replaced.
std::atomic<system::CrashReporter*> g_crashReporter { nullptr };

// The backend keeps a plain pointer to the queue it answers on, maybe after
// the job is gone; the queues of every job live as long as the process.
foundation::DispatchQueue& ignitionQueue()
{
    static auto* queue = new foundation::DispatchQueue(QStringLiteral("FileDownloadJob.ignitionQueue"),
        foundation::QueueKind::Concurrent, foundation::globalQueue(foundation::QualityOfService::Background));
    return *queue;
}

// Passed to each session as the queue for its delegate callbacks. waitForDigest() blocks inside
// such a callback, while the digest it waits for arrives on ignitionQueue().
foundation::OperationQueue& sessionQueue()
{
    static auto* queue = new foundation::OperationQueue(QStringLiteral("FileDownloadJob.sessionQueue"),
        foundation::globalQueue(foundation::QualityOfService::Background));
    return *queue;
}

QString formatted(qint64 bytes)
{
    return classic_records::fileByteCountString(bytes,
        { .zeroPadsFractionDigits = true, .allowsNonnumericFormatting = false, .includesActualByteCount = true });
}

// The resume data travels inside the error's user info; a missing key and a value that is not data
// both count as a transfer that cannot be resumed.
std::optional<QByteArray> resumeDataOf(const Error& error)
{
    const foundation::Value* value = error.userInfo().find(kResumeDataKey);
    if (value == nullptr || value->asData() == nullptr) {
        return std::nullopt;
    }
    return *value->asData();
}

// Resume data pointed at a new address of the same contents; the validator
// it carries (If-Range) keeps changed contents from being appended.
QByteArray retargeted(const QByteArray& resumeData, const QUrl& address)
{
    // Data that cannot be decoded, or an invalid address, leaves the input unchanged, so the
    // transfer is then tried with the address already in the data.
    auto decoded = DownloadSession::decodeResumeData(resumeData);
    if (!decoded || !address.isValid()) {
        return resumeData;
    }
    decoded->url = address;
    return DownloadSession::encodeResumeData(*decoded);
}

bool isCancellation(const Error& error)
{
    return error.code() == network::URLErrorCancelled;
}

// Tells a failure to write on this machine from a network failure; didCompleteWithError() ends the
// job on the first and retries on the second.
bool isLocalWriteFailure(const Error& error)
{
    return error.domain() == network::kTransferErrorDomain
        && error.code() == network::TransferErrorDestinationUnwritable;
}

Error cancellationError()
{
    return network::makeURLError(network::URLErrorCancelled);
}

// NSURLSessionTaskState's codes, which the log lines show.
int taskStateCode(DownloadSessionTask::State state)
{
    switch (state) {
    case DownloadSessionTask::State::running:
        return 0;
    case DownloadSessionTask::State::suspended:
        return 1;
    case DownloadSessionTask::State::completed:
        return 3;
    }
    return 3;
}

} // namespace

// The reporter stays owned by the caller and has to outlive the jobs that may use it. With null,
// jobs whose environment names no reporter of their own send no completion event.
void setDefaultCrashReporter(system::CrashReporter* reporter)
{
    g_crashReporter = reporter;
}

system::CrashReporter* defaultCrashReporter()
{
    return g_crashReporter.load();
}

// The timer is made here and not in the constructor because its callback needs a weak pointer to
// the job, which exists only once make_shared has returned. A strong pointer would form a cycle,
// job to timer to job, and the job would never be freed.
std::shared_ptr<FileDownloadJob> FileDownloadJob::create(
    QString ID, QString name, QString destFolder, DownloadEnvironment environment)
{
    auto job = std::make_shared<FileDownloadJob>(
        Private {}, std::move(ID), std::move(name), std::move(destFolder), std::move(environment));
    job->m_retryTimer = std::make_unique<foundation::DispatchTimer>(
        foundation::globalQueue(foundation::QualityOfService::UserInitiated),
        [weak = std::weak_ptr<FileDownloadJob>(job)] {
            if (const auto self = weak.lock()) {
                std::uint64_t generation = 0;
                {
                    // The flag is cleared and the generation read in one step, then the lock is
                    // released, because runRetry() takes m_transition first and m_mutex after it.
                    std::lock_guard lock(self->m_mutex);
                    self->m_retryScheduled = false;
                    generation = self->m_retryGeneration;
                }
                self->runRetry(generation);
            }
        },
        job->clock());
    return job;
}

// clock() reads m_environment, so that member has to be declared, and thereby initialised, before
// m_digestSignal.
FileDownloadJob::FileDownloadJob(
    Private, QString ID, QString name, QString destFolder, DownloadEnvironment environment)
    : DownloadJob(std::move(ID), std::move(name), 1)
    , m_destFolder(std::move(destFolder))
    , m_environment(std::move(environment))
    , m_digestSignal(0, clock())
{
}

FileDownloadJob::~FileDownloadJob()
{
    // By now the weak pointer in the timer's callback can no longer be locked, so a late firing
    // does nothing.
    m_retryTimer.reset();
}

// Milliseconds before retry n: 2^n seconds plus a jitter of up to one second, so that jobs which
// failed together do not all return together. For n = 3 that is 8000 to 9000, for n = 8 at most
// 257000, and from n = 9 the cap of 300000. A negative n counts as 0, and a failing random source
// gives no jitter.
qint64 FileDownloadJob::autoRetryDelay(qint64 n)
{
    constexpr qint64 cap = 300000;
    const qint64 jitter = security::randomInRange(0, 1000).value_or(0);
    // 2^9 s is past the cap whatever the jitter: stop before the shift can overflow.
    if (n >= 9) {
        return cap;
    }
    const qint64 base = (qint64 { 1 } << std::max<qint64>(n, 0)) * 1000;
    return std::min(base + jitter, cap);
}

zvwsdk::ZVWRestClient& FileDownloadJob::client() const
{
    return m_environment.client != nullptr ? *m_environment.client : zvwsdk::ZVWRestClient::sharedClient();
}

std::chrono::milliseconds FileDownloadJob::transferTimeout() const
{
    // The other requests' timeout, as the longest the transfer may go without
    // a byte: a host that never answers (no route, no connection) ends the
    // try as theirs would, and the job says so.
    return client().requestTimeout();
}

foundation::Clock& FileDownloadJob::clock() const
{
    return m_environment.clock != nullptr ? *m_environment.clock : foundation::defaultClock();
}

qint64 FileDownloadJob::autoRetryCount() const
{
    std::lock_guard lock(m_mutex);
    return m_autoRetryCount;
}

bool FileDownloadJob::isRetryScheduled() const
{
    std::lock_guard lock(m_mutex);
    return m_retryScheduled;
}

QUrl FileDownloadJob::url() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

bool FileDownloadJob::hasResumeData() const
{
    std::lock_guard lock(m_mutex);
    return m_resumeData.has_value();
}

// The callbacks' test for belonging to the transfer the job still follows. finish() clears m_task
// and a new start or retry replaces it, so a task left behind fails this test and its reports are
// dropped.
bool FileDownloadJob::isCurrentTask(const std::shared_ptr<DownloadSessionTask>& task) const
{
    std::lock_guard lock(m_mutex);
    return task != nullptr && task == m_task;
}

// Each start gets a new session, and retries within that start reuse it. The job is the session's
// delegate, so the job must already be owned by a shared_ptr when this runs.
std::shared_ptr<DownloadSession> FileDownloadJob::makeSession()
{
    QString cache = m_environment.cacheFolder;
    if (cache.isEmpty()) {
        cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    }
    return DownloadSession::create(
        DownloadSessionConfiguration { .transport = m_environment.transport, .cacheFolder = cache },
        shared_from_this(), sessionQueue());
}

// Starts or continues the transfer and returns before the address is known. After cancel(false)
// m_needsResume is false, and a call then ends the job as cancelled instead of starting it.
void FileDownloadJob::resume()
{
    DOWNLOAD_LOG_DEBUG(kSource, "resume()", QString());
    std::lock_guard transition(m_transition);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        ++m_autoRetryCount;
        // m_startPending covers the time between this call and the arrival of the address, when
        // there is no running task yet to show that a start is under way.
        if (m_needsResume) {
            // One transfer per job: a start on its way or a running task is not doubled.
            if (m_startPending || (m_task && m_task->state() == DownloadSessionTask::State::running)) {
                DOWNLOAD_LOG_DEBUG(kSource, "resume()", QStringLiteral("already started"));
                return;
            }
            m_startPending = true;
            generation = ++m_generation;
            // Each start asks for the digest anew: an earlier failure must not fail it.
            m_digest.reset();
            m_requestHashError.reset();
        }
    }
    // generation is still 0 only when m_needsResume was false. finish() is called here, outside
    // the block above, because it locks m_mutex itself.
    if (generation == 0) {
        finish(DownloadJobState::completed, cancellationError(), true);
        return;
    }
    // A newer start takes the place of a retry that waits.
    m_retryTimer->cancel();
    {
        std::lock_guard lock(m_mutex);
        m_retryScheduled = false;
    }
    // The lambda's strong pointer keeps the job alive until the request has been made, and the
    // callbacks of the request then hold their own.
    ignitionQueue().async([self = shared_from_this(), generation] { self->requestAddress(generation); });
}

void FileDownloadJob::requestAddress(std::uint64_t generation)
{
    {
        // Cancelled before its turn came: nothing is asked (the client may be gone with its owner).
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            DOWNLOAD_LOG_DEBUG(kSource, "resume()", QStringLiteral("start withdrawn"));
            return;
        }
    }
    const auto self = shared_from_this();
    client().downloadURL(
        ID(), [self, generation](const QUrl& address) { self->addressArrived(generation, address); },
        [self, generation](const Error& failure) { self->addressFailed(generation, failure); }, &ignitionQueue());
}

// Stores either the digest or the failure for waitForDigest(). An answer for a withdrawn start is
// not stored but still signals; the waiter reads the fields again after each wake, so such a
// signal costs it one more turn and nothing else.
void FileDownloadJob::requestDigest(std::uint64_t generation)
{
    const auto self = shared_from_this();
    client().fileDigest(
        ID(),
        [self, generation](const QString& digest) {
            DOWNLOAD_LOG_DEBUG(kSource, "resume()", QStringLiteral("✅ ") + digest);
            {
                std::lock_guard lock(self->m_mutex);
                if (generation == self->m_generation) {
                    self->m_digest = digest;
                }
            }
            self->m_digestSignal.signal();
        },
        [self, generation](const Error& failure) {
            DOWNLOAD_LOG_ERROR(kSource, "resume()", failure.localizedDescription());
            {
                std::lock_guard lock(self->m_mutex);
                if (generation == self->m_generation) {
                    self->m_requestHashError = failure;
                }
            }
            self->m_digestSignal.signal();
        },
        &ignitionQueue());
}

// Runs on the answer to requestAddress() and turns it into a running task. The generation is
// checked twice, since a cancel or a newer start can come in while the digest is requested and the
// session is made without a lock.
void FileDownloadJob::addressArrived(std::uint64_t generation, const QUrl& address)
{
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            DOWNLOAD_LOG_DEBUG(kSource, "resume()", QStringLiteral("start withdrawn"));
            return;
        }
        m_url = address;
    }
    // Asked for before the transfer starts, so that the digest is usually there when the file is,
    // and verification need not wait a full round trip.
    requestDigest(generation);
    auto session = makeSession();
    std::lock_guard transition(m_transition);
    std::shared_ptr<DownloadSession> previous;
    std::shared_ptr<DownloadSessionTask> task;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            // This session was never stored in m_session, so finish() cannot reach it; it has to
            // be invalidated here or it would go on holding the job as its delegate.
            session->invalidateAndCancel();
            return;
        }
        if (m_resumeData) {
            // The address the data was taken from may have expired: continue from the new one.
            task = session->downloadTask(retargeted(*m_resumeData, address), transferTimeout());
            // Used up by this start. If the new task fails, didCompleteWithError() stores the data
            // that comes with that failure.
            m_resumeData.reset();
        } else {
            task = session->downloadTask(address, transferTimeout());
        }
        previous = std::exchange(m_session, session);
        m_task = task;
        m_startPending = false;
        m_benchmark = clock().monotonicNow();
    }
    if (previous) {
        previous->finishTasksAndInvalidate();
    }
    // Clears the error of an earlier attempt before the state changes, so that an observer of the
    // running state does not find an old failure.
    setError(std::nullopt);
    mutableState().set(DownloadJobState::running);
    task->resume();
    DOWNLOAD_LOG_INFO(kSource, "resume()",
        QStringLiteral("START (") + downloadJobStateName(state().get()) + QLatin1Char(')'));
}

void FileDownloadJob::addressFailed(std::uint64_t generation, const Error& failure)
{
    DOWNLOAD_LOG_ERROR(kSource, "resume()", failure.localizedDescription());
    std::lock_guard transition(m_transition);
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            return;
        }
        m_startPending = false;
    }
    // Left in 0 or 4 the job would hold back the queue and its folder for good.
    finish(DownloadJobState::completed, failure, false);
}

// Stops the job, either for a later resume() (needsResume true, ends suspended) or for good
// (false, ends completed with a cancellation error). Raising m_generation withdraws an address
// request or a retry that is still on its way.
void FileDownloadJob::cancel(bool needsResume)
{
    std::lock_guard transition(m_transition);
    std::shared_ptr<DownloadSessionTask> task;
    bool wasNeeded = true;
    {
        std::lock_guard lock(m_mutex);
        wasNeeded = m_needsResume;
        m_needsResume = needsResume;
        ++m_generation;
        m_startPending = false;
        m_retryScheduled = false;
        task = m_task;
    }
    DOWNLOAD_LOG_DEBUG(kSource, "cancel(needsResume:)", QStringLiteral("needsResume: ") + QString::number(wasNeeded ? 1 : 0));
    m_retryTimer->cancel();
    // Wakes waitForDigest(), which then sees that m_needsResume is false and gives up. The field
    // has to be set before the signal, as it is above.
    if (!needsResume) {
        m_digestSignal.signal();
    }
    const qint64 current = state().get();
    // Nothing is left to stop. A suspended job that gets a final cancel does go on, to be
    // completed and to have its partial file removed.
    if (current == DownloadJobState::completed || (needsResume && current == DownloadJobState::suspended)) {
        return;
    }
    if (task && task->state() == DownloadSessionTask::State::running) {
        // The callback is empty because didCompleteWithError() takes the resume data from the
        // error that ends the task.
        task->cancelByProducingResumeData([](std::optional<QByteArray>) { });
        if (task->state() == DownloadSessionTask::State::running) {
            return; // the task's end decides between 4 and 5
        }
    }
    if (needsResume) {
        // Nothing runs (the address is on its way, a retry waits): suspended
        // with what was fetched so far, not completed as if the file were there.
        finish(DownloadJobState::suspended, std::nullopt, false);
    } else {
        finish(DownloadJobState::completed, cancellationError(), true);
    }
}

// The one way into the suspended and completed states. It detaches session and task first, so that
// their later callbacks no longer count as current. Callers may already hold m_transition, which
// therefore has to be recursive, but they must not hold m_mutex.
void FileDownloadJob::finish(qint64 newState, std::optional<Error> error, bool dropResumeData)
{
    std::lock_guard transition(m_transition);
    std::shared_ptr<DownloadSession> session;
    std::optional<QByteArray> dropped;
    {
        std::lock_guard lock(m_mutex);
        session = std::move(m_session);
        m_task.reset();
        if (dropResumeData) {
            dropped = std::exchange(m_resumeData, std::nullopt);
        }
    }
    // The session keeps the job as its delegate until it is invalidated.
    if (session) {
        // A completed job wants nothing more from its session, so whatever is left there is
        // cancelled; a suspended one lets the session's tasks run out.
        if (newState == DownloadJobState::completed) {
            session->invalidateAndCancel();
        } else {
            session->finishTasksAndInvalidate();
        }
    }
    if (dropped) {
        discardResumeFile(*dropped);
    }
    // The error is set before the state, so that whoever is told of the new state already finds
    // the error that goes with it.
    setError(std::move(error));
    mutableState().set(newState);
}

// The end of a transfer the job no longer waits for: a final cancel found it
// no longer running and finished the job at once. Its partial file, kept for
// a resume that cannot come, is nobody's.
void FileDownloadJob::dropStaleResumeFile(const std::optional<Error>& error)
{
    std::lock_guard transition(m_transition);
    if (!error || state().get() != DownloadJobState::completed) {
        return;
    }
    const auto data = resumeDataOf(*error);
    if (!data) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The stored copy goes too when it names the same partial file, or a later start would try
        // to continue from a file that has been deleted.
        if (m_resumeData == data) {
            m_resumeData.reset();
        }
    }
    discardResumeFile(*data);
}

void FileDownloadJob::discardResumeFile(const QByteArray& resumeData) const
{
    // Has to choose the folder the same way as makeSession(), or the partial file would be looked
    // for in the wrong place.
    QString cache = m_environment.cacheFolder;
    if (cache.isEmpty()) {
        cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    }
    DownloadSession::discardResumeData(resumeData, cache);
}

void FileDownloadJob::didWriteData(DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task,
    qint64 bytesWritten, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    if (!isCurrentTask(task)) {
        return;
    }
    m_bytesWritten.set(bytesWritten);
    mutableTotalBytesWritten().set(totalBytesWritten);
    mutableTotalBytesExpectedToWrite().set(totalBytesExpectedToWrite);
}

void FileDownloadJob::didResumeAtOffset(
    DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, qint64 offset, qint64)
{
    if (!isCurrentTask(task)) {
        return;
    }
    DOWNLOAD_LOG_INFO(kSource, "urlSession(_:downloadTask:didResumeAtOffset:expectedTotalBytes:)",
        QStringLiteral("at ") + formatted(offset));
    {
        // The server accepted the continuation, so the count of failed tries starts afresh, and
        // the later waits are short again.
        std::lock_guard lock(m_mutex);
        m_autoRetryCount = 0;
        m_retryScheduled = false;
    }
    m_retryTimer->cancel();
    std::lock_guard transition(m_transition);
    // Checked again under m_transition: a cancel may have finished the job since the first check,
    // and it must not go back to running.
    if (isCurrentTask(task)) {
        mutableState().set(DownloadJobState::running);
    }
}

void FileDownloadJob::didBecomeInvalidWithError(DownloadSession&, const std::optional<Error>& error)
{
    DOWNLOAD_LOG_DEBUG(kSource, "urlSession(_:didBecomeInvalidWithError:)", QString());
    if (error) {
        DOWNLOAD_LOG_ERROR(kSource, "urlSession(_:didBecomeInvalidWithError:)", error->localizedDescription());
        setError(*error);
    }
}

// Checks the response, then verifies and places the file. The outcome is only recorded with
// setError(); the state becomes completed in didCompleteWithError(), which passes the recorded
// error on. A wrong digest or a failed placement therefore ends the job without a retry.
void FileDownloadJob::didFinishDownloadingTo(
    DownloadSession& session, const std::shared_ptr<DownloadSessionTask>& task, const QString& location)
{
    static const char* const function = "urlSession(_:downloadTask:didFinishDownloadingTo:)";
    if (!isCurrentTask(task)) {
        return;
    }
    DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("downloadTask.state: ") + QString::number(taskStateCode(task->state())));
    const auto response = task->response();
    if (!response) {
        DOWNLOAD_LOG_ERROR(kSource, function, QStringLiteral("unexpected response"));
        setError(network::makeURLError(network::URLErrorBadServerResponse));
        return;
    }
    if (response->statusCode < 200 || response->statusCode > 299) {
        DOWNLOAD_LOG_ERROR(kSource, function,
            QStringLiteral("unexpected status code (") + QString::number(response->statusCode) + QLatin1Char(')'));
        // Recorded, so that the completion that follows is no success.
        const Error rejected = network::makeURLError(network::URLErrorBadServerResponse);
        setError(Error(rejected.domain(), rejected.code(),
            rejected.userInfo().inserting(QStringLiteral("HTTPStatusCode"), foundation::Value::integer(response->statusCode))));
        return;
    }
    qint64 seconds = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_benchmark) {
            // Counts from the arrival of the address, waits between retries included. The added
            // second keeps the divisor below from being 0: 4.2 s counts as 5, so 5000000 bytes are
            // logged as 1000000 per second.
            seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().monotonicNow() - *m_benchmark).count() + 1;
        }
        m_autoRetryCount = 0;
        m_retryScheduled = false;
    }
    m_retryTimer->cancel();
    {
        // m_transition is held just for this change and not during verifyAndPlace(), so that
        // cancel() can get in while the digest is awaited.
        std::lock_guard transition(m_transition);
        mutableState().set(DownloadJobState::verifying);
    }
    const auto placed = verifyAndPlace(location);
    if (placed) {
        setError(std::nullopt);
    } else {
        DOWNLOAD_LOG_ERROR(kSource, function, placed.error().localizedDescription());
        setError(placed.error());
    }
    // A file fetched as one step of a folder download sends no event of its own.
    if (!m_isPartOfFolderDownload && placed) {
        sendCompletionEvent(placed.value());
    }
    const qint64 total = totalBytesWritten().get();
    QString line = QStringLiteral("COMPLETED (") + downloadJobStateName(state().get()) + QStringLiteral(") ")
        + formatted(total) + QLatin1Char(' ') + QString::number(seconds) + QStringLiteral(" s ");
    line += seconds > 0 ? formatted(total / seconds) + QStringLiteral("/s") : QStringLiteral("-/s");
    DOWNLOAD_LOG_INFO(kSource, function, line);
    session.finishTasksAndInvalidate();
}

// Gives the path the file was placed on, or the first failure. The name is checked before the file
// is hashed, since it comes from the remote side and becomes part of a local path.
foundation::Result<QString> FileDownloadJob::verifyAndPlace(const QString& location)
{
    static const char* const function = "urlSession(_:downloadTask:didFinishDownloadingTo:)";
    const QString fileName = name();
    if (auto checked = checkRemoteName(fileName); !checked) {
        return checked.error();
    }
    DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("⏱ begin hashing"));
    const auto sha1 = classic_util::sha1Digest(QUrl::fromLocalFile(location));
    DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("⏱ finish hashing"));
    DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("⏸ waiting to get hash"));
    if (!sha1) {
        return Error::withDescription(network::kPOSIXErrorDomain, EIO, QStringLiteral("The downloaded file cannot be read."));
    }
    const QString computed = classic_util::hexByteStrings(*sha1).join(QString());
    if (auto failure = waitForDigest(computed)) {
        return *failure;
    }
    DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("🔍 verifying the hash"));
    {
        std::lock_guard lock(m_mutex);
        // The comparison is exact, letter case included. A digest that was reset meanwhile by a
        // newer start also counts as a mismatch, so nothing unverified is placed.
        if (m_digest != computed) {
            return DownloadError::mismatchHash().toError();
        }
    }
    // With "report.pdf" already there, this gives a name such as "report 20240501093000.pdf".
    // Should that name be taken before placeFile() runs, the placement fails with EEXIST and the
    // existing file is left alone.
    const QString placedName = freeNameIn(m_destFolder, fileName, clock());
    auto placed = placeFile(location, m_destFolder, placedName);
    if (placed) {
        // The job takes on the name the file really got, which may now carry the timestamp.
        setName(QFileInfo(placed.value()).fileName());
    }
    return placed;
}

// Blocks until the digest, its failure, a final cancel or the deadline, tested in that order on
// each turn. The deadline is the request's own timeout plus a margin, so normally the request's
// own failure is reported first.
std::optional<Error> FileDownloadJob::waitForDigest(const QString&)
{
    const auto deadline = clock().monotonicNow() + client().requestTimeout() + m_environment.digestWaitMargin;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_requestHashError) {
                return m_requestHashError;
            }
            if (m_digest) {
                return std::nullopt;
            }
            if (!m_needsResume) {
                return cancellationError();
            }
        }
        const auto now = clock().monotonicNow();
        if (now >= deadline) {
            return DownloadError::timedOut().toError();
        }
        // Sleeps for the poll interval or for what is left until the deadline, whichever is
        // shorter: with 200 ms left it waits 200 ms.
        m_digestSignal.waitFor(std::min<foundation::Clock::Duration>(kDigestPoll, deadline - now));
    }
}

void FileDownloadJob::sendCompletionEvent(const QString& placedPath)
{
    system::CrashReporter* reporter
        = m_environment.crashReporter != nullptr ? m_environment.crashReporter : defaultCrashReporter();
    const auto size = classic_util::sizeOfFile(placedPath);
    // Without a reporter, or when the placed file's size cannot be read, the event is left out;
    // the download itself is not affected.
    if (reporter == nullptr || !size) {
        return;
    }
    reporter->capture(system::CrashEvent { .level = system::CrashLevel::Info,
        .message = QStringLiteral("File download completed"),
        .fingerprint = { QStringLiteral("download_file") },
        .tags = { { QStringLiteral("action"), QStringLiteral("download_file") } },
        .extra = { { QStringLiteral("size"), *size } } });
}

// Decides what the end of a task means: completed without an error, suspended or completed after a
// cancel, completed at once after a local write failure, and otherwise a retry until maxRetry is
// reached.
void FileDownloadJob::didCompleteWithError(
    DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, const std::optional<Error>& error)
{
    static const char* const function = "urlSession(_:task:didCompleteWithError:)";
    if (!isCurrentTask(task)) {
        dropStaleResumeFile(error);
        return;
    }
    if (!error) {
        DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("no error"));
        std::lock_guard transition(m_transition);
        if (isCurrentTask(task)) {
            // Passes on the error that didFinishDownloadingTo() recorded, so a rejected response
            // or a wrong digest is not reported as a success.
            finish(DownloadJobState::completed, this->error(), false);
        }
        return;
    }
    DOWNLOAD_LOG_ERROR(kSource, function, error->localizedDescription());
    if (const auto data = resumeDataOf(*error)) {
        std::lock_guard lock(m_mutex);
        if (m_resumeData == data) {
            DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("already have same resume data"));
        }
        DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("save resume data"));
        m_resumeData = data;
    } else {
        DOWNLOAD_LOG_DEBUG(kSource, function, QStringLiteral("non resumable"));
    }
    std::lock_guard transition(m_transition);
    // A final cancel can finish the job between the first check and this lock. The resume data
    // saved just above would then be left over, so it is dropped together with its file.
    if (!isCurrentTask(task)) {
        dropStaleResumeFile(error);
        return;
    }
    if (isCancellation(*error)) {
        bool needsResume = true;
        {
            std::lock_guard lock(m_mutex);
            needsResume = m_needsResume;
        }
        if (!needsResume) {
            finish(DownloadJobState::completed, cancellationError(), true);
            DOWNLOAD_LOG_INFO(kSource, function,
                QStringLiteral("CANCEL (") + downloadJobStateName(state().get()) + QStringLiteral(") needsResume: 0"));
        } else {
            finish(DownloadJobState::suspended, std::nullopt, false);
            DOWNLOAD_LOG_INFO(kSource, function,
                QStringLiteral("SUSPEND (") + downloadJobStateName(state().get()) + QLatin1Char(')'));
        }
        return;
    }
    if (isLocalWriteFailure(*error)) {
        // Disk full or no permission: another try would fail the same way.
        finish(DownloadJobState::completed, *error, true);
        return;
    }
    // Shows the failure while the job waits for its retry; the state is left as it is. A later
    // success clears the error in didFinishDownloadingTo().
    setError(*error);
    qint64 count = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        count = ++m_autoRetryCount;
        generation = m_generation;
    }
    if (count < maxRetry) {
        scheduleRetry(count, generation);
        return;
    }
    DOWNLOAD_LOG_ERROR(kSource, function, DownloadError::attemptedMaximumRetries().errorDescription());
    // The last transfer error is kept as the underlying error, so the cause stays visible behind
    // the general message.
    finish(DownloadJobState::completed, DownloadError::attemptedMaximumRetries().toError().withUnderlyingError(*error), true);
}

// Called with m_transition held, so no cancel or new start can come in between. The generation is
// stored for the timer's callback, which hands it to runRetry().
void FileDownloadJob::scheduleRetry(qint64 count, std::uint64_t generation)
{
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            return;
        }
        m_retryGeneration = generation;
    }
    // Scheduling replaces a retry still pending: at most one per job.
    m_retryTimer->schedule(std::chrono::milliseconds(autoRetryDelay(count)));
    std::lock_guard lock(m_mutex);
    m_retryScheduled = generation == m_generation;
}

// Starts a new task in the session of the current start, with the same generation, so the digest
// already requested stays valid. It does nothing if a cancel or a newer start came first, or if a
// task is running.
void FileDownloadJob::runRetry(std::uint64_t generation)
{
    static const char* const function = "scheduleRetry";
    std::lock_guard transition(m_transition);
    std::shared_ptr<DownloadSessionTask> task;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || !m_session) {
            return;
        }
        DOWNLOAD_LOG_INFO(kSource, function, QString::number(m_autoRetryCount) + QStringLiteral(" retry"));
        if (m_task && m_task->state() == DownloadSessionTask::State::running) {
            return;
        }
        if (m_resumeData) {
            // The data is used with the address it carries, and is kept until a later failure
            // replaces it; only resume() asks the service for a new address.
            task = m_session->downloadTask(*m_resumeData, transferTimeout());
        } else if (m_url.isValid()) {
            task = m_session->downloadTask(m_url, transferTimeout());
        }
        if (task) {
            // From here on, late reports from the failed task no longer count as current.
            m_task = task;
        }
    }
    if (!task) {
        // Neither resume data nor an address, or the session is gone: nothing can run.
        finish(DownloadJobState::completed, DownloadError::unknown().toError(), true);
        return;
    }
    task->resume();
}

} // namespace tessra::classic_download
