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
