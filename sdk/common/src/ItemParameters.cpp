/*
 * Builds the paths, the query and the JSON bodies of the item requests, and reads two of the
 * answers. The path builders return plain text and cannot fail, so the move and knock parameters
 * have a bad identifier refused earlier, with isSendablePathSegment. Names go through
 * isSendableName in the same way. A refusal comes back as invalidRequest, before there is anything
 * to send.
 */
#include "tessra/common/ItemParameters.h"

#include <QUrl>

#include <QRegularExpression>

#include <tessra/network/URLError.h>

namespace tessra::common::WebService {

QString encodedPathSegment(const QString& segment)
{
    // Encodes "/" as well, so an identifier stays one segment: "a/b" becomes "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

bool isSendablePathSegment(const QString& segment)
{
    // Percent-encoding leaves dots alone, and "." or ".." as a segment could be resolved as a path
    // step; an empty one would give "/items//move".
    return !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
}

QString MoveParameter::requestPath() const
{
    return QStringLiteral("/items/") + encodedPathSegment(id) + QStringLiteral("/move");
}

foundation::Result<QByteArray> MoveParameter::bodyData(const QString& id, const QString& parentIdentifier)
{
    // The id is not part of the body; it is checked here because requestPath, which uses it,
    // cannot report an error.
    if (!isSendablePathSegment(id) || !isSendablePathSegment(parentIdentifier)) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The item or folder identifier cannot be sent."));
    }
    return foundation::toJson(foundation::Value(foundation::Dictionary { { QStringLiteral("parent_id"), foundation::Value(parentIdentifier) } }));
}

QString RenameParameter::requestPath() const
{
    const bool folder = contentType == QLatin1String("public.folder");
    return (folder ? QStringLiteral("/folders/") : QStringLiteral("/files/")) + encodedPathSegment(id);
}

bool isSendableName(const QString& name)
{
    // Stricter than the check for a path segment: "/" and the NUL character are refused too, as
    // neither can stand in a Linux file name.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

foundation::Result<QByteArray> CreateFolderParameter::bodyData(const QString& name, const QString& parentIdentifier)
{
    if (!isSendableName(name)) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The name cannot be sent."));
    }
    if (!isSendablePathSegment(parentIdentifier)) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The folder identifier cannot be sent."));
    }
    return foundation::toJson(foundation::Value(foundation::Dictionary {
        { QStringLiteral("name"), foundation::Value(name) },
        { QStringLiteral("parent_id"), foundation::Value(parentIdentifier) } }));
}

foundation::Result<ZVWKnockParameter> ZVWKnockParameter::make(QString name, std::int64_t size, QString parentItemIdentifier)
{
    // The checks come before the moves, so name and parent are still whole when they are tested. A
    // size of 0 passes.
    if (!isSendableName(name)) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The name cannot be sent."));
    }
    if (!isSendablePathSegment(parentItemIdentifier)) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The folder identifier cannot be sent."));
    }
    if (size < 0) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The file size is negative."));
    }
    return ZVWKnockParameter { std::move(name), size, std::move(parentItemIdentifier) };
}

QString ZVWKnockParameter::requestPath() const
{
    return QStringLiteral("/folders/") + encodedPathSegment(parentItemIdentifier) + QStringLiteral("/knock");
}

QUrlQuery ZVWKnockParameter::queryItems() const
{
    QUrlQuery query;
    // addQueryItem expects encoded text. Encoding the name first keeps its own separators apart
    // from the query's: "a&b" goes in as "a%26b" and does not start a second item.
    query.addQueryItem(QStringLiteral("name"), QString::fromLatin1(QUrl::toPercentEncoding(name)));
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    return query;
}

foundation::Result<QByteArray> RenameParameter::bodyData(const QString& name)
{
    if (!isSendableName(name)) {
        return commonError(CommonErrorCode::invalidRequest, QStringLiteral("The name cannot be sent."));
    }
    return foundation::toJson(foundation::Value(foundation::Dictionary { { QStringLiteral("name"), foundation::Value(name) } }));
}

QString TrashParameter::requestPath() const
{
    const bool folder = contentType == QLatin1String("public.folder");
    return (folder ? QStringLiteral("/folders/") : QStringLiteral("/files/")) + encodedPathSegment(identifier)
        + QStringLiteral("/trash");
}

foundation::Result<DownloadURL> DownloadURL::decode(const foundation::Dictionary& answer)
{
    const foundation::Value* url = answer.find(QStringLiteral("url"));
    // A missing or mistyped "url" is no error here but gives a default DownloadURL, so the caller
    // has to look at the value.
    if (url == nullptr || url->asString() == nullptr) {
        return DownloadURL {};
    }
    return DownloadURL { *url->asString() };
}

QString DownloadParameter::requestPath() const
{
    return QStringLiteral("/files/") + encodedPathSegment(identifier) + QStringLiteral("/download_url");
}

QString DigestParameter::requestPath() const
{
    return QStringLiteral("/files/") + encodedPathSegment(identifier) + QStringLiteral("/digest");
}

foundation::Result<QString> DigestParameter::decode(const foundation::Dictionary& answer)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    const foundation::Value* sha1 = answer.find(QStringLiteral("sha1"));
    // The tests run left to right, so the text is dereferenced only once it is known to exist.
    // Missing text and a malformed digest give the same error.
    if (sha1 == nullptr || sha1->asString() == nullptr || !form.match(*sha1->asString()).hasMatch()) {
        return network::makeURLError(network::URLErrorBadServerResponse);
    }
    return *sha1->asString();
}

QString ZVWItemParameter::requestPath() const
{
    return QStringLiteral("/items/") + encodedPathSegment(identifier);
}

} // namespace tessra::common::WebService
