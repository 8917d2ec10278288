/*
 * Runs the calls of a multi-part upload to a shared link as coroutines. createUpload() answers the
 * key that the later steps need, partURL() answers the address for one part, and complete() turns
 * the collected tags into a posted item. abort() gives an upload up, and removePostedItem()
 * deletes a finished one. The file's bytes do not pass through here. Failures are thrown as
 * TaskError, except in abort(), which logs them.
 */
#include "tessra/common/SharedLinkUploadService.h"

#include "tessra/common/Log.h"
#include "tessra/common/ZazizoruError.h"

namespace tessra::common {

using foundation::TaskError;

SharedLinkUploadService::SharedLinkUploadService(WebConnection connection)
    : m_connection(std::move(connection))
    , m_logger(commonLogger(QStringLiteral("SharedLinkUploadService")))
{
}

namespace {

// The body of a call, or the call's failure before anything is sent.
QByteArray bodyOrThrow(foundation::Result<QByteArray> body)
{
    // Changes a Result into an exception, so that refused input and a failed call reach the caller
    // in the same way.
    if (!body.ok()) {
        throw TaskError(body.error());
    }
    return body.value();
}

} // namespace

namespace {

// A free function with parameters by value: the coroutine keeps its own copies across the
// suspension. References or a `this` pointer could dangle by the time it resumes.
foundation::Task<QString> createUploadWith(WebConnection connection, QString sharedLinkID, std::int64_t size)
{
    // Built before the call is made, so a link identifier with non-digits or a negative size
    // throws here and no request is started.
    const QByteArray body = bodyOrThrow(WebService::CreateSharedLinkMultiPartUploadParameter::bodyData(sharedLinkID, size));
    auto created = connection.makeAPICall(WebService::CreateSharedLinkMultiPartUploadParameter { sharedLinkID }, body, true);
    const MultiPartUpload upload = co_await std::move(created);
    // Only the key is passed on. Together with the link's identifier it names the upload in every
    // later call.
    co_return upload.key;
}

foundation::Task<QUrl> partURLWith(WebConnection connection, QString sharedLinkID, QString s3Key, std::uint64_t partNumber)
{
    auto answered = connection.makeAPICall(
        WebService::SharedLinkPresignedURLParameter { sharedLinkID, s3Key, partNumber }, std::nullopt, true);
    const PresignedURL record = co_await std::move(answered);
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(record.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        throw TaskError(ZazizoruError::invalidURL().toError());
    }
    co_return url;
}

foundation::Task<PostedItem> completeWith(
    WebConnection connection, QString sharedLinkID, QString s3Key, QStringList eTags, QString name)
{
    // Checks the identifier, key, number of tags and file name, all before the call is made.
    const QByteArray body
        = bodyOrThrow(WebService::CompleteSharedLinkMultiPartUploadParameter::bodyData(sharedLinkID, s3Key, eTags, name));
    auto completed = connection.makeAPICall(
        WebService::CompleteSharedLinkMultiPartUploadParameter { sharedLinkID, s3Key }, body, true);
    co_return co_await std::move(completed);
}

foundation::Task<void> abortWith(WebConnection connection, logging::Logger logger, QString sharedLinkID, QString s3Key)
{
    // A failed abort is logged and the task still ends normally, so the caller cannot learn of it
    // from the result. Only TaskError is held back; other exceptions pass through.
    try {
        auto aborted = connection.makeAPICall(
            WebService::AbortSharedLinkMultiPartUploadParameter { sharedLinkID, s3Key }, std::nullopt, false);
        co_await std::move(aborted);
    } catch (const TaskError& error) {
        TESSRA_LOG_ERROR(logger, "abort(sharedLinkID:s3Key:)", QStringLiteral("❌️ ") + error.error().localizedDescription());
    }
}

foundation::Task<void> removeWith(WebConnection connection, std::int64_t sharedLinkID, QString postedItemID)
{
    // The link is given as a number here, while the upload calls take it as text.
    auto removed = connection.makeAPICall(
        WebService::DeletePostedItemParameter { sharedLinkID, postedItemID }, std::nullopt, true);
    co_await std::move(removed);
}

} // namespace

// The calls take copies, so a task may outlive the service it came from.
foundation::Task<QString> SharedLinkUploadService::createUpload(QString sharedLinkID, std::int64_t size) const
{
    return createUploadWith(m_connection, std::move(sharedLinkID), size);
}

foundation::Task<QUrl> SharedLinkUploadService::partURL(QString sharedLinkID, QString s3Key, std::uint64_t partNumber) const
{
    return partURLWith(m_connection, std::move(sharedLinkID), std::move(s3Key), partNumber);
}

foundation::Task<PostedItem> SharedLinkUploadService::complete(
    QString sharedLinkID, QString s3Key, QStringList eTags, QString name) const
{
    return completeWith(m_connection, std::move(sharedLinkID), std::move(s3Key), std::move(eTags), std::move(name));
}

foundation::Task<void> SharedLinkUploadService::abort(QString sharedLinkID, QString s3Key) const
{
    // The logger is copied along with the connection, because the failure is logged after the
    // suspension, when the service may be gone.
    return abortWith(m_connection, m_logger, std::move(sharedLinkID), std::move(s3Key));
}

foundation::Task<void> SharedLinkUploadService::removePostedItem(std::int64_t sharedLinkID, QString postedItemID) const
{
    return removeWith(m_connection, sharedLinkID, std::move(postedItemID));
}

} // namespace tessra::common
