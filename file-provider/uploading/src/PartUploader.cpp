/*
 * Gets one part of a multipart upload to the storage service: an address is fetched for the part,
 * the bytes are PUT there, and the ETag of the answer comes back. The address step is retried and
 * its answer checked before use, while the sending step makes a single attempt. The callbacks of
 * the transfer session are turned into an awaitable task through a continuation, which finish
 * resumes with the ETag or an error. Session, queue and clock are held as plain pointers, so they
 * must outlive the uploader and its copies.
 */
#include "tessra/file_provider_uploading/PartUploader.h"

#include <tessra/common/ZazizoruError.h>

#include <QFileInfo>

namespace tessra::file_provider::uploading {
using foundation::TaskError;

PartUploader::PartUploader(common::WebConnection connection, network::TransferSession& session,
    foundation::TaskExecutor& queue, logging::Logger logger, foundation::Clock& clock)
    : m_connection(std::move(connection))
    , m_session(&session)
    , m_queue(&queue)
    , m_logger(std::move(logger))
    , m_clock(&clock)
{
}

// Makes a single attempt. The overload below wraps it in retry, which calls it anew for each
// attempt.
foundation::Task<foundation::Dictionary> PartUploader::fetchPresignedURL(common::WebService::AnyParameter parameter) const
{
    auto answer = m_connection.makeAPICall(std::move(parameter), std::nullopt, true);
    co_return co_await std::move(answer);
}

// Up to five requests are made for the address. Decoding and checking come after the retry, so an
// answer that arrives but is malformed fails at once instead of being asked for again.
foundation::Task<QUrl> PartUploader::fetchPresignedURL(std::shared_ptr<const MultiPartUploadParameter> parameter,
    QString itemIdentifier, QString s3Key, std::uint64_t partNumber) const
{
    const common::WebService::AnyParameter request
        = parameter->parametersForPresignedURL(itemIdentifier, s3Key, partNumber);
    // The lambda owns a copy of the uploader and of the request, so a later attempt does not lean
    // on a captured this pointer.
    const PartUploader uploader = *this;
    auto fetched = retry<foundation::Dictionary>(
        5, 0.5, 2.0, [uploader, request]() { return uploader.fetchPresignedURL(request); });
    const foundation::Dictionary answer = co_await std::move(fetched);
    const foundation::Result<common::PresignedURL> record = common::PresignedURL::decode(answer);
    if (!record.ok()) {
        TESSRA_LOG_ERROR(m_logger, "fetchPresignedURL(parameter:itemIdentifier:s3Key:partNumber:)",
            QStringLiteral("❌️ Failed to cast API result to PresignedURL: ") + record.error().localizedDescription());
        throw TaskError(common::ZazizoruError::general(QStringLiteral("The part address answer is malformed.")).toError());
    }
    const QUrl url(record.value().url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        throw TaskError(common::ZazizoruError::invalidURL().toError());
    }
    co_return url;
}

// The whole file becomes one range from 0 to its present size, and the overload below does the
// sending.
foundation::Task<QString> PartUploader::uploadOnce(QString partFile, QByteArray contentMD5, QUrl url,
    std::shared_ptr<UploadTaskRegistry> registry, std::shared_ptr<foundation::Progress> parentProgress,
    std::optional<std::int64_t> pendingUnitCount) const
{
    // A vanished part file has no size; the transfer layer then refuses it as unreadable.
    const QFileInfo info(partFile);
    auto sent = uploadOnce(network::UploadBody::fileRange(partFile, 0, info.exists() ? info.size() : 0),
        std::move(contentMD5), std::move(url), std::move(registry), std::move(parentProgress), pendingUnitCount);
    co_return co_await std::move(sent);
}

foundation::Task<QString> PartUploader::uploadOnce(network::UploadBody body, QByteArray contentMD5, QUrl url,
    std::shared_ptr<UploadTaskRegistry> registry, std::shared_ptr<foundation::Progress> parentProgress,
    std::optional<std::int64_t> pendingUnitCount) const
{
    network::UploadRequest request;
    request.url = url;
    request.method = network::UploadMethod::Put;
    // Content-MD5 carries the base64 form of the digest, which lets the storage refuse a body
    // whose bytes do not match it.
    request.headers = { { "Content-Type", "application/octet-stream" }, { "Content-MD5", contentMD5 } };
    request.body = std::move(body);
    // Sixty seconds without a byte moving, however long the whole part takes.
    request.options.idleTimeout = std::chrono::seconds(60);

    std::shared_ptr<foundation::Progress> partProgress;
    if (pendingUnitCount) {
        // The child's total equals its share of the parent, so one byte sent moves the parent by
        // one unit: a part of 65536 bytes given 65536 units adds exactly those. Without a count
        // there is no progress at all.
        partProgress = foundation::Progress::create(*pendingUnitCount);
        if (parentProgress) {
            parentProgress->addChild(partProgress, *pendingUnitCount);
        }
    }

    const PartUploader uploader = *this;
    auto answered = foundation::withContinuation<QString>(
        [uploader, request = std::move(request), registry, partProgress, url](
            foundation::Continuation<QString> continuation) mutable {
            network::TransferHandlers handlers;
            handlers.queue = uploader.m_queue;
            if (partProgress) {
                handlers.progress = [partProgress](const network::TransferProgress& progress) {
                    // The byte count is capped at the total, so a part given 1 unit reports 1 and
                    // not 500 after 500 bytes.
                    partProgress->setCompletedUnitCount(
                        std::min<std::int64_t>(progress.bytesSent, partProgress->totalUnitCount()));
                };
            }
            handlers.completion = [uploader, continuation, url](network::TransferResult result) {
                uploader.finish(std::move(result), url, continuation);
            };
            // The request is moved out here, so the lambda must be mutable and can do its work
            // only once.
            const network::TransferTask task = uploader.m_session->upload(std::move(request), std::move(handlers));
            // Listing the transfer may end after the transfer itself.
            foundation::spawn([registry, task]() -> foundation::Task<void> {
                registry->add(task);
                co_return;
            });
        });
    co_return co_await std::move(answered);
}

// Each path resumes the continuation exactly once and then ends. A new branch must do the same,
// since a path that resumes nothing leaves uploadOnce waiting forever.
void PartUploader::finish(network::TransferResult result, const QUrl& url,
    const foundation::Continuation<QString>& continuation) const
{
    if (result.error) {
        TESSRA_LOG_ERROR(m_logger, "uploadOnce(fromFile:contentMD5:to:registry:parentProgress:pendingUnitCount:)",
            QStringLiteral("❌️ ") + result.error->localizedDescription());
        continuation.resumeThrowing(std::make_exception_ptr(TaskError(*result.error)));
        return;
    }
    if (result.statusCode <= 0) {
        continuation.resumeThrowing(std::make_exception_ptr(TaskError(
            common::ZazizoruError::general(QStringLiteral("The storage service gave no HTTP answer.")).toError())));
        return;
    }
    const auto status = common::httpStatusCode(result.statusCode);
    if (status && common::responseType(*status) == common::ResponseType::success) {
        // A success without an ETag still counts as a failure, because completing the upload needs
        // one ETag for every part.
        const auto eTag = partETag(result.headers);
        if (!eTag) {
            continuation.resumeThrowing(
                std::make_exception_ptr(TaskError(common::ZazizoruError::missingETag().toError())));
            return;
        }
        // Only the path is logged, as the query of a presigned address carries its signature.
        TESSRA_LOG_DEBUG(m_logger, "uploadOnce(fromFile:contentMD5:to:registry:parentProgress:pendingUnitCount:)",
            QStringLiteral("Uploaded: ") + url.path());
        continuation.resume(*eTag);
        return;
    }
    // A status that httpStatusCode does not know is reported as internalServerError, so the caller
    // still gets an error with a status.
    const foundation::Error error
        = common::ZazizoruError::withStatus(status.value_or(common::HTTPStatusCode::internalServerError)).toError();
    TESSRA_LOG_ERROR(m_logger, "uploadOnce(fromFile:contentMD5:to:registry:parentProgress:pendingUnitCount:)",
        QStringLiteral("❌️ ") + error.localizedDescription());
    continuation.resumeThrowing(std::make_exception_ptr(TaskError(error)));
}

} // namespace tessra::file_provider::uploading
