#include "tessra/common/ItemParameters.h"

#include <QUrl>

namespace tessra::common::WebService {

QString encodedPathSegment(const QString& segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

bool isSendablePathSegment(const QString& segment)
{
    return !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
}

QString MoveParameter::requestPath() const
{
    return QStringLiteral("/items/") + encodedPathSegment(id) + QStringLiteral("/move");
}

foundation::Result<QByteArray> MoveParameter::bodyData(const QString& id, const QString& parentIdentifier)
{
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

foundation::Result<QByteArray> RenameParameter::bodyData(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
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

QString ZVWItemParameter::requestPath() const
{
    return QStringLiteral("/items/") + encodedPathSegment(identifier);
}

} // namespace tessra::common::WebService
