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

QString ZVWItemParameter::requestPath() const
{
    return QStringLiteral("/items/") + encodedPathSegment(identifier);
}

} // namespace tessra::common::WebService
