/*
 * Builds the web-service requests for the steps of a multipart upload: start, fetch a part's
 * address, complete and abort. Two classes answer the same four calls, one with the parameter
 * types for a new item, the other with the ForModification types, so one upload has to stay with
 * one class throughout. Starting and completing return a parameter together with an encoded body,
 * while the other two steps return a parameter alone. The s3Key given to the last three steps ties
 * them to the same upload.
 */
#include "tessra/file_provider_uploading/MultiPartUploadParameter.h"

#include <tessra/common/Log.h>
#include <tessra/foundation/Task.h>

namespace tessra::file_provider::uploading {
namespace {

namespace WS = common::WebService;

// Turns a failed Result into a thrown TaskError carrying the same error, so callers can use the
// bytes without checking again.
QByteArray bodyOrThrow(foundation::Result<QByteArray> body)
{
    if (!body.ok()) {
        throw foundation::TaskError(body.error());
    }
    // The move makes the Result an rvalue; body must not be read after this.
    return std::move(body).value();
}

// The start body, with the one error line of its family.
QByteArray startBody(
    foundation::Result<QByteArray> body, const logging::Logger& logger, const char* family)
{
    // Logging has to come before bodyOrThrow, which leaves by exception on the same failure. The
    // family word, "create" or "modify", tells the two callers apart in the log.
    if (!body.ok()) {
        TESSRA_LOG_ERROR(logger, "parametersForCreating(itemIdentifier:fileSize:)",
            QStringLiteral("❌️ parametersForCreating (%1) failed: ").arg(QLatin1String(family))
                + body.error().localizedDescription());
    }
    return bodyOrThrow(std::move(body));
}

} // namespace

CreatingMultiPartUploadParameter::CreatingMultiPartUploadParameter()
    : m_logger(common::commonLogger(QStringLiteral("Extension.CreatingMultiPartUploadParameter")))
{
}

RequestWithBody CreatingMultiPartUploadParameter::parametersForCreating(
    const QString& itemIdentifier, std::int64_t fileSize) const
{
    // The body is encoded first, so a failure throws before any request exists. The file size
    // travels only in the body, while itemIdentifier goes into both body and parameter.
    QByteArray body = startBody(WS::CreateMultiPartUploadParameter::bodyData(itemIdentifier, fileSize), m_logger, "create");
    return { WS::AnyParameter(WS::CreateMultiPartUploadParameter { itemIdentifier }), std::move(body) };
}

WS::AnyParameter CreatingMultiPartUploadParameter::parametersForPresignedURL(
    const QString& itemIdentifier, const QString& s3Key, std::uint64_t partNumber) const
{
    return WS::AnyParameter(WS::PresignedURLParameter { itemIdentifier, s3Key, partNumber });
}

RequestWithBody CreatingMultiPartUploadParameter::parametersForCompleting(const QString& itemIdentifier,
    const QString& s3Key, const QStringList& eTags, const QString& name, const std::optional<QDateTime>& mtime) const
{
    // An encoding failure is thrown here without a log line, unlike at the start step. The eTags
    // are handed over in the order received, so the caller settles their order.
    QByteArray body
        = bodyOrThrow(WS::CompleteMultiPartUploadParameter::bodyData(itemIdentifier, s3Key, eTags, name, mtime));
    return { WS::AnyParameter(WS::CompleteMultiPartUploadParameter { itemIdentifier, s3Key }), std::move(body) };
}

WS::AnyParameter CreatingMultiPartUploadParameter::parametersForAborting(
    const QString& itemIdentifier, const QString& s3Key) const
{
    return WS::AnyParameter(WS::AbortMultiPartUploadParameter { itemIdentifier, s3Key });
}

ModifyingMultiPartUploadParameter::ModifyingMultiPartUploadParameter()
    : m_logger(common::commonLogger(QStringLiteral("Extension.ModifyingMultiPartUploadParameter")))
{
}

RequestWithBody ModifyingMultiPartUploadParameter::parametersForCreating(
    const QString& itemIdentifier, std::int64_t fileSize) const
{
    // Same path as for a new item, but the body and the parameter must both come from the
    // ForModification type.
    QByteArray body = startBody(
        WS::CreateMultiPartUploadForModificationParameter::bodyData(itemIdentifier, fileSize), m_logger, "modify");
    return { WS::AnyParameter(WS::CreateMultiPartUploadForModificationParameter { itemIdentifier }), std::move(body) };
}

WS::AnyParameter ModifyingMultiPartUploadParameter::parametersForPresignedURL(
    const QString& itemIdentifier, const QString& s3Key, std::uint64_t partNumber) const
{
    return WS::AnyParameter(WS::PresignedURLForModificationParameter { itemIdentifier, s3Key, partNumber });
}

RequestWithBody ModifyingMultiPartUploadParameter::parametersForCompleting(const QString& itemIdentifier,
    const QString& s3Key, const QStringList& eTags, const QString& /*name: new contents keep the file's name*/,
    const std::optional<QDateTime>& mtime) const
{
    // Since name is dropped, a caller's new name has no effect here; mtime is still passed on,
    // even when empty.
    QByteArray body = bodyOrThrow(
        WS::CompleteMultiPartUploadForModificationParameter::bodyData(itemIdentifier, s3Key, eTags, mtime));
    return { WS::AnyParameter(WS::CompleteMultiPartUploadForModificationParameter { itemIdentifier, s3Key }),
        std::move(body) };
}

WS::AnyParameter ModifyingMultiPartUploadParameter::parametersForAborting(
    const QString& itemIdentifier, const QString& s3Key) const
{
    return WS::AnyParameter(WS::AbortMultiPartUploadForModificationParameter { itemIdentifier, s3Key });
}

} // namespace tessra::file_provider::uploading
