/*
 * Uploads one part of a file job: start() runs initiate(), presign() and upload() in turn on the
 * calling thread, and the last two block on a semaphore until their asynchronous answer arrives.
 * presign() leaves the address in url_; upload() digests the file range, sends it with PUT and
 * records the returned ETag in the job. cancel() may come from another thread, so mutex_ guards
 * error_, url_, cancelled_ and cancelTransfer_. A step that notices a cancellation returns
 * success, so error() is set only when a request, a check or the transfer itself reports a
 * failure.
 */
#include <tessra/classic_upload/PartUploadOperation.h>

#include "UploadLog.h"

#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/UploadError.h>

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Semaphore.h>
#include <tessra/network/TransferSession.h>
#include <tessra/network/URLError.h>
#include <tessra/security/Digest.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("PartUploadOperation"));
    return instance;
}

QString partLine(const char* text, std::uint64_t order)
{
    return QString::fromLatin1(text) + QString::number(order);
}

// An answer's status as an error that names the address without its query
// (the signature is a secret).
foundation::Error statusError(const QString& url, int status)
{
    const QUrl address = QUrl::fromEncoded(url.toUtf8());
    // The status becomes the error's code, which is what UploadError::classify() sorts by: 403
    // ends as a client error, 503 as a server error.
    return foundation::Error(address.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment), status);
}

} // namespace

PartUploadOperation::PartUploadOperation(std::shared_ptr<FileUploadJob> job, std::shared_ptr<UploadPart> part,
    QString parentID, QString s3Key, std::shared_ptr<foundation::Progress> progress)
    : job_(std::move(job))
    , part_(std::move(part))
    , parentID_(std::move(parentID))
    , s3Key_(std::move(s3Key))
    , progress_(std::move(progress))
{
}

std::optional<foundation::Error> PartUploadOperation::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void PartUploadOperation::start()
{
    const std::uint64_t order = part_->order();
    TESSRA_LOG_INFO(logger(), "start()", partLine("begin of part ", order));
    if (isCancelled()) {
        TESSRA_LOG_INFO(logger(), "start()", partLine("cancelled of part ", order));
        finish();
        return;
    }
    markExecuting();
    {
        std::lock_guard lock(mutex_);
        // Clears what an earlier run may have left, so that error() speaks for this run.
        error_.reset();
    }
    foundation::Result<void> outcome = initiate();
    // A cancelled step also counts as ok, so the next step is still entered and has to test
    // isCancelled() itself.
    if (outcome.ok()) {
        outcome = presign();
    }
    if (outcome.ok()) {
        outcome = upload();
    }
    if (!outcome.ok()) {
        UPLOAD_LOG_ERROR(logger(), "start()", outcome.error().localizedDescription());
        std::lock_guard lock(mutex_);
        error_ = outcome.error();
    }
    std::function<void()> cancelTransfer;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and called after it: a later cancel() finds no handler, and the
        // task is not called with mutex_ held.
        cancelTransfer = std::exchange(cancelTransfer_, nullptr);
    }
    if (cancelTransfer) {
        cancelTransfer();
    }
    finish();
    TESSRA_LOG_INFO(logger(), "start()", partLine("end of part ", order));
}

// Does not interrupt a wait for the address: presign() returns when the library answers, and
// upload() then leaves at its first test. A running transfer is stopped through the stored
// handler.
void PartUploadOperation::cancel()
{
    const std::uint64_t order = part_->order();
    TESSRA_LOG_INFO(logger(), "cancel()", partLine("begin of part ", order));
    Operation::cancel();
    std::function<void()> cancelTransfer;
    {
        std::lock_guard lock(mutex_);
        // Setting the flag and copying the handler under one lock leaves no gap against upload():
        // either the handler is already stored and is called here, or upload() finds cancelled_
        // set when it stores the handler.
        cancelled_ = true;
        cancelTransfer = cancelTransfer_;
    }
    if (cancelTransfer) {
        cancelTransfer();
    }
    if (isExecuting()) {
        finish();
    }
    TESSRA_LOG_INFO(logger(), "cancel()", partLine("end of part ", order));
}

foundation::Result<void> PartUploadOperation::initiate()
{
    const std::uint64_t order = part_->order();
    TESSRA_LOG_INFO(logger(), "initiate()", partLine("begin of part ", order));
    if (isCancelled()) {
        TESSRA_LOG_INFO(logger(), "initiate()", partLine("cancelled of part ", order));
        return {};
    }
    TESSRA_LOG_INFO(logger(), "initiate()", partLine("end of part ", order));
    return {};
}

// Turns an answer by callback into a return value: whichever callback comes fills the Answer and
// signals, while this thread waits.
foundation::Result<void> PartUploadOperation::presign()
{
    const std::uint64_t order = part_->order();
    TESSRA_LOG_INFO(logger(), "presign()", partLine("begin of part ", order));
    if (isCancelled()) {
        TESSRA_LOG_INFO(logger(), "presign()", partLine("cancelled of part ", order));
        return {};
    }
    // The library always answers, within its request timeout.
    struct Answer {
        std::mutex mutex;
        std::optional<QString> url;
        std::optional<foundation::Error> error;
        foundation::Semaphore done;
    };
    // Shared with both callbacks, so the Answer lives as long as one of them is still held and not
    // just as long as this call.
    auto answer = std::make_shared<Answer>();
    // The callbacks get a queue of their own, since this thread is blocked in wait() below.
    foundation::DispatchQueue queue(QStringLiteral("background"), foundation::QueueKind::Concurrent);
    job_->client().presignedURLWithParentID(
        parentID_, s3Key_, order,
        [answer](const QString& url) {
            {
                std::lock_guard lock(answer->mutex);
                answer->url = url;
            }
            // Signalled after the lock is released, so the woken thread does not run straight into
            // a held mutex.
            answer->done.signal();
        },
        [answer](const foundation::Error& failure) {
            {
                std::lock_guard lock(answer->mutex);
                answer->error = failure;
            }
            answer->done.signal();
        },
        &queue);
    answer->done.wait();
    std::lock_guard lock(answer->mutex);
    if (answer->error) {
        UPLOAD_LOG_ERROR(logger(), "presign()", answer->error->localizedDescription());
        return UploadError::classify(*answer->error).toError();
    }
    {
        std::lock_guard own(mutex_);
        // An empty address is not rejected here; upload() reports it as an unexpected error.
        url_ = answer->url.value_or(QString());
    }
    TESSRA_LOG_INFO(logger(), "presign()", partLine("end of part ", order));
    return {};
}

foundation::Result<void> PartUploadOperation::upload()
{
    const std::uint64_t order = part_->order();
    TESSRA_LOG_INFO(logger(), "upload()", partLine("begin of part ", order));
    if (isCancelled()) {
        TESSRA_LOG_INFO(logger(), "upload()", partLine("cancelled of part ", order));
        return {};
    }
    QString url;
    {
        std::lock_guard lock(mutex_);
        url = url_;
    }
    if (url.isEmpty()) {
        return UploadError::unexpected(QStringLiteral("url is empty")).toError();
    }
    // A part of a changed file would make a mixed object.
    if (job_->fileChanged()) {
        return UploadError::fileModified().toError();
    }
    // The digest streams over the range; the body is read again by the transfer.
    security::StreamingDigest md5(security::DigestAlgorithm::Md5);
    bool digested = true;
    // The consumer returns false to stop early, and readData() reports such a stop as success. A
    // failed digest and a cancellation must therefore both be tested after the call.
    const foundation::Result<void> read = part_->readData([&](const char* data, std::size_t length) {
        digested = md5.update(QByteArrayView(data, static_cast<qsizetype>(length)));
        return digested && !isCancelled();
    });
    if (!read.ok()) {
        return read.error();
    }
    // Tested before finish(), because a cancelled read has digested only the beginning of the
    // range.
    if (isCancelled()) {
        TESSRA_LOG_INFO(logger(), "upload()", partLine("cancelled of part ", order));
        return {};
    }
    const QByteArray digest = md5.finish();
    if (!digested || digest.isEmpty()) {
        return UploadError::unexpected(QStringLiteral("digest is empty")).toError();
    }

    network::UploadRequest request;
    // The address is parsed as already encoded, so the escapes in its signed query are not encoded
    // a second time, which would break the signature.
    request.url = QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode);
    request.method = network::UploadMethod::Put;
    // Content-MD5 is Base64 text, 24 characters for 16 digest bytes; a receiver that checks it can
    // refuse a body that differs from what was digested.
    request.headers = { { "Content-Type", "application/json" }, { "Content-MD5", digest.toBase64() } };
    // Only the range of this part is sent: offset 5242880 with length 5242880 covers the bytes
    // 5242880 to 10485759.
    request.body = network::UploadBody::fileRange(
        job_->file()->path(), static_cast<qint64>(part_->offset()), static_cast<qint64>(part_->length()));
    request.options.idleTimeout = std::chrono::seconds(60);

    const auto child = foundation::Progress::create(static_cast<std::int64_t>(part_->length()));
    // The child's total and its share in the parent are both in bytes, so a short last part moves
    // the overall progress by less than a full one.
    progress_->addChild(child, static_cast<std::int64_t>(part_->length()));
    struct Outcome {
        std::mutex mutex;
        std::optional<network::TransferResult> result;
        foundation::Semaphore done;
    };
    auto outcome = std::make_shared<Outcome>();
    foundation::DispatchQueue queue(QStringLiteral("background"), foundation::QueueKind::Serial);
    network::TransferHandlers handlers;
    handlers.queue = &queue;
    handlers.progress = [child](const network::TransferProgress& progress) {
        child->setCompletedUnitCount(progress.bytesSent);
    };
    handlers.completion = [outcome](network::TransferResult result) {
        {
            std::lock_guard lock(outcome->mutex);
            outcome->result = std::move(result);
        }
        outcome->done.signal();
    };
    const network::TransferTask task = job_->transfers().upload(std::move(request), std::move(handlers));
    bool cancelledBefore = false;
    {
        std::lock_guard lock(mutex_);
        // If cancel() ran before the task existed, it found no handler to call, so the task is
        // cancelled here instead.
        cancelledBefore = cancelled_;
        cancelTransfer_ = [task] { task.cancel(); };
    }
    if (cancelledBefore) {
        task.cancel();
    }
    // Bounded: the transfer ends after 60 s without a byte.
    outcome->done.wait();

    std::optional<foundation::Error> failure;
    {
        std::lock_guard lock(outcome->mutex);
        // The completion stores the result before it signals, so the optional holds a value once
        // the wait is over.
        const network::TransferResult& result = *outcome->result;
        if (result.error) {
            // A source change noticed during the transfer becomes the same fileModified error as
            // the check before the digest; other transfer errors are passed on unclassified.
            failure = result.error->domain() == network::kTransferErrorDomain
                    && result.error->code() == network::TransferErrorSourceChanged
                ? UploadError::fileModified().toError()
                : *result.error;
        } else if (result.statusCode < 200 || result.statusCode > 299) {
            failure = UploadError::classify(statusError(url, result.statusCode)).toError();
        } else if (const auto etag = network::headerValue(result.headers, "ETag"); etag && !etag->isEmpty()) {
            // The ETag is required, since a multipart upload is completed from the ETags of its
            // parts. A status of 200 with a missing or empty one ends as an unexpected error, and
            // the part is not recorded.
            job_->recordPart(order, QString::fromUtf8(*etag), part_->length());
        } else {
            failure = UploadError::unexpected(QStringLiteral("unexpected header value")).toError();
        }
    }
    if (failure) {
        UPLOAD_LOG_ERROR(logger(), "upload()", failure->localizedDescription());
        // Takes back the bytes already counted, so a failed part does not stay in the progress as
        // sent.
        child->setCompletedUnitCount(0);
        return *failure;
    }
    TESSRA_LOG_INFO(logger(), "upload()", partLine("end of part ", order));
    return {};
}

} // namespace tessra::classic_upload
