#include "tessra/testing/FakeSharedLink.h"

#include <QJsonArray>

namespace tessra::testing {

QJsonObject FakePostedFile::toJson() const
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), name },
        { QStringLiteral("size"), static_cast<qint64>(contents.size()) } };
}

QJsonObject FakeSharedLink::toJson() const
{
    QJsonArray posted;
    for (const FakePostedFile& file : files) {
        posted.append(file.toJson());
    }
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("access_key"), accessKey },
        { QStringLiteral("title"), title }, { QStringLiteral("status"), draft ? QStringLiteral("draft") : QStringLiteral("published") },
        { QStringLiteral("item_ids"), QJsonArray::fromStringList(itemIds) }, { QStringLiteral("files"), posted } };
}

} // namespace tessra::testing
