/*
 * Uploads one local file to a storage service in parts. The upload asks for a key, then a few
 * workers take part after part: each fetches the part's address, hashes its range and sends it,
 * and the collected ETags complete the upload. If anything fails in between, the upload is aborted
 * at the service and the error is thrown on. Workers share the job's ranges and ETags and a state
 * with the cancel flag and the running transfers. The flag is polled between steps, while
 * transfers in flight are stopped through the state's list.
 */
#include "tessra/common/MultipartUploader.h"

#include "tessra/common/HTTPStatusCode.h"
#include "tessra/common/Log.h"
#include "tessra/common/Utilities.h"
#include "tessra/common/ZazizoruError.h"

#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/TaskGroup.h>
#include <tessra/network/TransferSession.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessra::common {

using foundation::CancellationError;
using foundation::Task;
using foundation::TaskError;

namespace {

// Caps a single read, so hashing needs at most 1 MiB of buffer for each worker, however large the
// parts are.
constexpr qint64 readBlock = 1024 * 1024;

// Strips one pair of quotes, and only if both are there. The size check keeps a text that is a
// single quote from counting as its own pair.
QString unquoted(const QByteArray& value)
{
    const QString text = QString::fromUtf8(value);
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        return text.mid(1, text.size() - 2);
    }
    return text;
}

// Only the file's name goes into the message, not its full path.
TaskError posixError(int code, const QString& path)
{
    return TaskError(foundation::Error::withDescription(QStringLiteral("NSPOSIXErrorDomain"), code,
        QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(code)))));
}

TaskError general(const QString& message)
{
    return TaskError(ZazizoruError::general(message).toError());
}

// The Base64 MD5 of [offset, offset + length) of the file, read in blocks;
// a file that ends before the range does fails.
QByteArray rangeMD5(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw posixError(EACCES, path);
    }
    if (!file.seek(offset)) {
        throw posixError(EIO, path);
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // At least one byte, so the buffer is never empty. For a length of 0 the loop does not run and
    // the result is the MD5 of no data; 2.5 MiB are read in blocks of at most 1 MiB.
    QByteArray block(static_cast<qsizetype>(std::min(readBlock, std::max<qint64>(length, 1))), Qt::Uninitialized);
    for (qint64 remaining = length; remaining > 0;) {
        const qint64 wanted = std::min<qint64>(remaining, block.size());
        const qint64 got = file.read(block.data(), wanted);
        if (got < 0) {
            throw posixError(EIO, path);
        }
        // Reached when the file shrank after its ranges were computed. Without this the remaining
        // count would not fall and the loop would not end.
        if (got == 0) {
            throw general(QStringLiteral("The file ended before its part did."));
        }
        hash.addData(QByteArrayView(block.constData(), got));
        remaining -= got;
    }
    // Content-MD5 takes the Base64 of the 16 raw digest bytes, not of their hex text.
    return hash.result().toBase64();
}

} // namespace

// Tries the three usual spellings in their order, then any other casing. If an answer holds both
// "ETag" and "etag", the first spelling wins wherever it stands. The value comes back without its
// quotes.
std::optional<QString> partETag(const network::HttpHeaders& headers)
{
    for (const QByteArray& name : { QByteArray("ETag"), QByteArray("Etag"), QByteArray("etag") }) {
        for (const network::HttpHeader& header : headers) {
            if (header.name == name) {
                return unquoted(header.value);
            }
        }
    }
    for (const network::HttpHeader& header : headers) {
        if (header.name.compare("etag", Qt::CaseInsensitive) == 0) {
            return unquoted(header.value);
        }
    }
    return std::nullopt;
}

// Shared by the uploader, its coroutines and the transfer callbacks, so it is held by shared
// pointer. The mutex guards all four fields.
struct MultipartUploader::State {
    std::mutex mutex;
    bool started = false;
    bool cancelled = false;
    // Set once the upload is completed or aborted; from then on cancel() has no effect.
    bool ended = false;
    std::vector<network::TransferTask> running;

    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void checkCancelled()
    {
        if (isCancelled()) {
            throw CancellationError();
        }
    }
    // Lists a started transfer, or stops it when the upload was cancelled meanwhile.
    void add(const network::TransferTask& task)
    {
        {
            // cancel() sets the flag and copies the list under this same lock. A new transfer is
            // therefore either in that copy or sees the flag here, and cannot slip between the
            // two.
            std::lock_guard lock(mutex);
            if (!cancelled) {
                running.push_back(task);
                return;
            }
        }
        // Called without the lock, since a completion that runs during the cancel would call
        // remove() and wait for the same mutex.
        task.cancel();
    }
    void remove(std::uint64_t identifier)
    {
        std::lock_guard lock(mutex);
        std::erase_if(running, [identifier](const network::TransferTask& task) { return task.identifier() == identifier; });
    }
};

namespace {

// What the workers of one upload share. Ranges and ETags have the same order: index i belongs to
// part number i + 1. Each worker writes only the slots of the indexes it took, so the ETags need
// no lock, but they must be sized before the first worker starts.
struct PartJob {
    SharedLinkUploadService service;
    network::TransferSession* session = nullptr;
    QString path;
    QString identifier;
    QString s3Key;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // The next index to hand out. It runs past the end once the parts are used up, which is how
    // workers learn to stop.
    std::atomic<std::size_t> next { 0 };
    std::vector<QString> eTags;
    std::shared_ptr<foundation::Progress> progress;
    logging::Logger logger;

    explicit PartJob(SharedLinkUploadService service)
        : service(std::move(service))
        , logger(commonLogger(QStringLiteral("MultipartUploader")))
    {
    }
};

// One PUT of the range, streamed from the file, answered with its ETag.
Task<QString> putPart(std::shared_ptr<PartJob> job, std::shared_ptr<MultipartUploader::State> state, std::size_t index,
    QUrl url, QByteArray contentMD5)
{
    const auto [offset, length] = job->ranges[index];
    network::UploadRequest request;
    request.url = url;
    request.method = network::UploadMethod::Put;
    // The MD5 lets the storage service refuse a body that differs from what was hashed.
    request.headers = { { "Content-Type", "application/octet-stream" }, { "Content-MD5", contentMD5 } };
    request.body = network::UploadBody::fileRange(job->path, offset, length);
    request.options.idleTimeout = std::chrono::seconds(60);

    auto answered = foundation::withContinuation<QString>(
        [job, state, request = std::move(request)](foundation::Continuation<QString> continuation) mutable {
            network::TransferHandlers handlers;
            handlers.queue = &foundation::globalQueue();
            // The session reports the bytes sent so far, but the shared progress wants steps:
            // reports of 100 and then 250 add 100 and 150. A lower report adds nothing, so bytes
            // that are sent again are not counted twice.
            auto sent = std::make_shared<qint64>(0);
            handlers.progress = [job, sent](const network::TransferProgress& progress) {
                if (progress.bytesSent > *sent) {
                    job->progress->addCompletedUnitCount(progress.bytesSent - *sent);
                    *sent = progress.bytesSent;
                }
            };
            auto identifier = std::make_shared<std::atomic<std::uint64_t>>(0);
            handlers.completion = [state, continuation, identifier](network::TransferResult result) {
                state->remove(identifier->load());
                // Each branch resumes the continuation once and returns, as a continuation must
                // not be resumed twice. The transport error comes first because the status means
                // little without an answer.
                if (result.error) {
                    continuation.resumeThrowing(std::make_exception_ptr(TaskError(*result.error)));
                    return;
                }
                const auto status = httpStatusCode(result.statusCode);
                if (result.statusCode <= 0) {
                    continuation.resumeThrowing(
                        std::make_exception_ptr(general(QStringLiteral("The storage service gave no HTTP answer."))));
                    return;
                }
                // A status that httpStatusCode does not know is no success either and is reported
                // as internalServerError.
                if (!status || responseType(*status) != ResponseType::success) {
                    continuation.resumeThrowing(std::make_exception_ptr(TaskError(
                        ZazizoruError::withStatus(status.value_or(HTTPStatusCode::internalServerError)).toError())));
                    return;
                }
                // A part without an ETag fails even after a good status, because complete() needs
                // one for each part.
                const auto eTag = partETag(result.headers);
                if (!eTag) {
                    continuation.resumeThrowing(std::make_exception_ptr(TaskError(ZazizoruError::missingETag().toError())));
                    return;
                }
                continuation.resume(*eTag);
            };
            const network::TransferTask task = job->session->upload(std::move(request), std::move(handlers));
            identifier->store(task.identifier());
            state->add(task);
        });
    co_return co_await std::move(answered);
}

// Takes parts off the shared list until none is left.
Task<void> partWorker(std::shared_ptr<PartJob> job, std::shared_ptr<MultipartUploader::State> state)
{
    // The atomic step gives each index to one worker. With 5 parts and 3 workers, indexes 0 to 2
    // go out first, and whoever is free takes 3 and 4; an index of 5 or more ends a worker.
    for (std::size_t index = job->next++; index < job->ranges.size(); index = job->next++) {
        // Checked again after each longer step, because a cancel only sets a flag and does not
        // interrupt the address request or the hashing.
        state->checkCancelled();
        // Part numbers start at 1, indexes at 0.
        auto addressed = job->service.partURL(job->identifier, job->s3Key, index + 1);
        const QUrl url = co_await std::move(addressed);
        state->checkCancelled();
        const auto [offset, length] = job->ranges[index];
        // The range is read here for the hash and again for the sending, so the file must not
        // change in between, or body and Content-MD5 disagree.
        const QByteArray md5 = rangeMD5(job->path, offset, length);
        state->checkCancelled();
        auto put = putPart(job, state, index, url, md5);
        job->eTags[index] = co_await std::move(put);
    }
}

// Runs the workers and returns the ETags in part order, whatever order the parts finished in. The
// first failure stops the other workers and is rethrown, but only after all of them have ended.
Task<QStringList> uploadParts(std::shared_ptr<PartJob> job, std::shared_ptr<MultipartUploader::State> state)
{
    foundation::TaskGroup<void> group;
    // No more workers than parts: a file of two parts starts at most two.
    const std::size_t workers = std::min<std::size_t>(MultipartUploader::partSlots, job->ranges.size());
    for (std::size_t i = 0; i < workers; ++i) {
        group.add([job, state]() { return partWorker(job, state); });
    }
    std::exception_ptr failure;
    // Goes on after a failure until the group has nothing left, so no worker still uses the job
    // when the caller aborts. Later errors are mostly the result of the stop itself and are
    // dropped in favour of the first.
    for (;;) {
        std::optional<std::monostate> finished;
        try {
            auto next = group.next();
            finished = co_await std::move(next);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
                // The other parts stop: no new part starts and the transfers in flight end.
                group.cancelAll();
                // Copied so that the transfers are cancelled without the lock, which their
                // completions need.
                std::vector<network::TransferTask> running;
                {
                    std::lock_guard lock(state->mutex);
                    running = state->running;
                }
                for (const network::TransferTask& task : running) {
                    task.cancel();
                }
            }
            continue;
        }
        if (!finished) {
            break;
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QStringList(job->eTags.begin(), job->eTags.end());
}

} // namespace

// Without a session the shared one is used. A session that is passed in stays the caller's and
// must outlive the upload.
MultipartUploader::MultipartUploader(WebConnection connection, QUrl fileURL, QString identifier,
    SharedLinkUploadService service, network::TransferSession* session)
    : m_connection(std::move(connection))
    , m_fileURL(std::move(fileURL))
    , m_identifier(std::move(identifier))
    , m_service(std::move(service))
    , m_session(session != nullptr ? session : &sharedSession())
    , m_state(std::make_shared<State>())
{
}

MultipartUploader::~MultipartUploader() = default;

network::TransferSession& MultipartUploader::sharedSession()
{
    static network::TransferSession session;
    return session;
}

// A size set by hand is used, but is at least 1. Otherwise the default grows when the file would
// need too many parts: the division rounds up, so with a limit of 10 parts a file of 95 bytes
// needs (95 + 9) / 10 = 10 bytes a part.
std::uint64_t MultipartUploader::partSize(std::uint64_t fileSize) const
{
    if (m_partSize) {
        return std::max<std::uint64_t>(*m_partSize, 1);
    }
    const std::uint64_t least = (fileSize + largestPartCount - 1) / largestPartCount;
    return std::max(defaultPartSize, least);
}

// May come from another thread and at any time. Before the upload starts it makes upload() throw
// before anything is created at the service; during it, transfers stop and the abort follows;
// after the end it does nothing.
void MultipartUploader::cancel()
{
    std::vector<network::TransferTask> running;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->ended) {
            return;
        }
        m_state->cancelled = true;
        running = m_state->running;
    }
    for (const network::TransferTask& task : running) {
        task.cancel();
    }
}

bool MultipartUploader::isCancelled() const
{
    return m_state->isCancelled();
}

// Runs once for each uploader, and a failed run uses it up too. The coroutine reads members after
// its waits, so the uploader must stay alive until it ends.
Task<PostedItem> MultipartUploader::upload(std::shared_ptr<foundation::Progress> progress)
{
    const std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        if (state->started) {
            throw general(QStringLiteral("An uploader uploads its file once."));
        }
        state->started = true;
    }
    const QString path = m_fileURL.toLocalFile();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        throw posixError(ENOENT, path);
    }
    if (!info.isFile()) {
        throw posixError(EISDIR, path);
    }
    const std::int64_t size = info.size();
    if (!progress) {
        progress = foundation::Progress::create(size);
    }
    // The last check before the service knows of the upload; up to here a throw needs no abort.
    state->checkCancelled();

    auto created = m_service.createUpload(m_identifier, size);
    const QString s3Key = co_await std::move(created);

    auto job = std::make_shared<PartJob>(m_service);
    job->session = m_session;
    job->path = path;
    job->identifier = m_identifier;
    job->s3Key = s3Key;
    // An empty file still gets one part, of length 0, so there is an ETag to complete the upload
    // with.
    job->ranges = size == 0 ? std::vector<std::pair<std::int64_t, std::int64_t>> { { 0, 0 } }
                            : ranges(size, static_cast<std::int64_t>(partSize(static_cast<std::uint64_t>(size))));
    job->eTags.resize(job->ranges.size());
    job->progress = progress;

    std::optional<PostedItem> posted;
    // Kept for later because C++ allows no co_await inside a catch block, and the abort has to be
    // awaited.
    std::exception_ptr failure;
    try {
        auto parts = uploadParts(job, state);
        const QStringList eTags = co_await std::move(parts);
        // Stops a cancel that came with the last part from completing the file. Once complete()
        // has succeeded, a later cancel no longer changes the result.
        state->checkCancelled();
        auto completed = m_service.complete(m_identifier, s3Key, eTags, info.fileName());
        posted = co_await std::move(completed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        {
            std::lock_guard lock(state->mutex);
            state->ended = true;
        }
        progress->setCompletedUnitCount(progress->totalUnitCount());
        co_return std::move(*posted);
    }
    TESSRA_LOG_ERROR(job->logger, "upload(progress:)",
        QStringLiteral("❌️ Aborting the upload of %1").arg(info.fileName()));
    auto aborted = m_service.abort(m_identifier, s3Key);
    co_await std::move(aborted);
    {
        std::lock_guard lock(state->mutex);
        state->ended = true;
    }
    // A cancelled transfer ends with a transport error; the caller gets a CancellationError in its
    // place, so it can tell a cancel from a fault.
    if (state->isCancelled()) {
        throw CancellationError();
    }
    std::rethrow_exception(failure);
}

} // namespace tessra::common
