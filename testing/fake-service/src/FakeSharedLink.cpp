/*
 * Turns shared links and the files posted to them into JSON. A link nests the JSON of its files,
 * and its draft flag decides between two shapes: a short one for drafts and a longer one, with
 * recipients, dates and limits, for published links.
 */
#include "tessra/testing/FakeSharedLink.h"

#include <QJsonArray>

namespace tessra::testing {

QJsonObject FakePostedFile::toJson() const
{
    // Only the byte count of the contents is included, not the bytes themselves.
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), name },
        { QStringLiteral("size"), static_cast<qint64>(contents.size()) } };
}

namespace {

// An unset date is sent as an explicit null, so the key is present either way.
QJsonValue dateOrNull(const std::optional<QDateTime>& date)
{
    return date ? QJsonValue(date->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject FakeSharedLink::toJson() const
{
    QJsonArray posted;
    for (const FakePostedFile& file : files) {
        posted.append(file.toJson());
    }
    QJsonObject json { { QStringLiteral("id"), id }, { QStringLiteral("access_key"), accessKey },
        { QStringLiteral("title"), title }, { QStringLiteral("status"), draft ? QStringLiteral("draft") : QStringLiteral("published") },
        { QStringLiteral("item_ids"), QJsonArray::fromStringList(itemIds) }, { QStringLiteral("files"), posted } };
    // A draft leaves these keys out altogether instead of sending them empty.
    if (!draft) {
        QJsonArray recipientList;
        for (const FakeLinkRecipient& recipient : recipients) {
            recipientList.append(
                QJsonObject { { QStringLiteral("id"), recipient.id }, { QStringLiteral("email"), recipient.email } });
        }
        json.insert(QStringLiteral("authentication_method"), authenticationMethod);
        json.insert(QStringLiteral("authorized_recipients"), recipientList);
        json.insert(QStringLiteral("started_at"), dateOrNull(startedAt));
        json.insert(QStringLiteral("expired_at"), dateOrNull(expiredAt));
        json.insert(QStringLiteral("enable_notification"), enableNotification);
        json.insert(QStringLiteral("download_limit"), downloadLimit);
        // Repeats the value of access_key under a second name; the preview key is separate.
        json.insert(QStringLiteral("download_access_key"), accessKey);
        json.insert(QStringLiteral("preview_access_key"), previewAccessKey);
    }
    return json;
}

} // namespace tessra::testing
