// The finishing update of a draft shared link and the links' web pages.
#include "ServiceApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace tessra::testing {

namespace {

// Used for both rounds of checks in finishSharedLink, so wrong types and missing values look alike
// to the client.
HttpAnswer invalidFields(const QStringList& fields)
{
    return HttpAnswer::error(422, QStringLiteral("invalid_parameters"),
        QStringLiteral("Some values are of the wrong type or out of range."),
        QJsonObject { { QStringLiteral("fields"), QJsonArray::fromStringList(fields) } });
}

// Twelve random bytes are 96 bits, which base64 writes as exactly 16 characters. The URL alphabet
// avoids "/" and "+", so the key can stand as one path segment.
QString accessKey()
{
    QByteArray raw(12, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The two date forms the update takes: UTC with milliseconds and "Z", or
// whole seconds with a numeric offset ("2024-05-01T09:30:00+09:00").
std::optional<QDateTime> linkDate(const QJsonValue& value)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{3}Z|[+-]\\d{2}:\\d{2})$"));
    if (!value.isString() || !form.match(value.toString()).hasMatch()) {
        return std::nullopt;
    }
    // The pattern only fixes the shape; parsing rejects impossible dates such as 2024-02-30, which
    // match it.
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!date.isValid()) {
        return std::nullopt;
    }
    // Both forms end up in UTC: "2024-05-01T09:30:00+09:00" becomes 00:30 on the same day.
    return date.toUTC();
}

// JSON numbers are doubles here, so 3 and 3.0 both pass. For 2.5, toInteger falls back to 0, the
// comparison fails and the value is refused, as are negative numbers.
bool isWholeNumber(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() >= 0 && value.toDouble() == static_cast<double>(value.toInteger());
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Works in three steps: check the types, check what the chosen method needs, then write. The link
// is changed in place through a pointer, so nothing may be assigned to it before both checks have
// passed.
HttpAnswer ServiceApi::finishSharedLink(Call& call)
{
    auto found = ownSharedLink(call);
    // The lookup gives either a ready answer, which is passed on as it is, or the link to update.
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeSharedLink* link = std::get<FakeSharedLink*>(found);
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(call.request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return HttpAnswer::error(400, QStringLiteral("invalid_request"), QStringLiteral("The body is not a JSON object."));
    }
    const QJsonObject body = document.object();
    // An explicit null counts as absent, so a null title passes the type check and is then
    // reported as a missing title.
    const auto present = [&body](const char* key) {
        const QJsonValue value = body.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull();
    };

    // Types first, every wrong one named.
    QStringList wrong;
    QStringList itemIds;
    if (present("item_ids")) {
        const QJsonValue value = body.value(QStringLiteral("item_ids"));
        // For a value that is no array the loop below runs zero times, so this flag alone reports
        // it.
        bool strings = value.isArray();
        for (const QJsonValue& entry : value.toArray()) {
            strings = strings && entry.isString();
            itemIds.append(entry.toString());
        }
        if (!strings) {
            wrong.append(QStringLiteral("item_ids"));
        }
    }
    for (const char* key : { "authentication_method", "title", "password" }) {
        if (present(key) && !body.value(QLatin1String(key)).isString()) {
            wrong.append(QLatin1String(key));
        }
    }
    if (present("download_limit") && !isWholeNumber(body.value(QStringLiteral("download_limit")))) {
        wrong.append(QStringLiteral("download_limit"));
    }
    if (present("enable_notification") && !body.value(QStringLiteral("enable_notification")).isBool()) {
        wrong.append(QStringLiteral("enable_notification"));
    }
    // Index 0 is the start and index 1 the expiry, paired with dateKeys. An absent date stays
    // empty and later clears the one on the link.
    std::optional<QDateTime> dates[2];
    const char* dateKeys[2] = { "started_at", "expired_at" };
    for (int i = 0; i < 2; ++i) {
        if (present(dateKeys[i])) {
            dates[i] = linkDate(body.value(QLatin1String(dateKeys[i])));
            if (!dates[i]) {
                wrong.append(QLatin1String(dateKeys[i]));
            }
        }
    }
    QList<FakeLinkRecipient> recipients;
    if (present("authorized_recipients_attributes")) {
        const QJsonValue value = body.value(QStringLiteral("authorized_recipients_attributes"));
        bool valid = value.isArray();
        for (const QJsonValue& entry : value.toArray()) {
            const QJsonObject fields = entry.toObject();
            const QJsonValue recipientId = fields.value(QStringLiteral("id"));
            // An id may be left out or null; toInteger then gives 0, which the numbering below
            // takes as "not numbered yet". Bad rows are appended too, but the request is refused
            // before the list is used.
            valid = valid && entry.isObject() && fields.value(QStringLiteral("email")).isString()
                && (recipientId.isUndefined() || recipientId.isNull() || isWholeNumber(recipientId));
            recipients.append(FakeLinkRecipient { recipientId.toInteger(), fields.value(QStringLiteral("email")).toString() });
        }
        if (!valid) {
            wrong.append(QStringLiteral("authorized_recipients_attributes"));
        }
    }
    // Has to return before the values are read below, because a value of the wrong type would read
    // as empty and be reported for the wrong reason.
    if (!wrong.isEmpty()) {
        return invalidFields(wrong);
    }

    // Then what the method needs.
    const QString method = body.value(QStringLiteral("authentication_method")).toString();
    const QString title = body.value(QStringLiteral("title")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    QStringList missing;
    // An absent method reads as empty text and fails here, so each update has to name one, even
    // for a link already finished.
    if (method != QStringLiteral("email") && method != QStringLiteral("password") && method != QStringLiteral("none")) {
        missing.append(QStringLiteral("authentication_method"));
    }
    if (title.isEmpty()) {
        missing.append(QStringLiteral("title"));
    }
    if (method == QStringLiteral("email") && recipients.isEmpty()) {
        missing.append(QStringLiteral("authorized_recipients_attributes"));
    }
    if (method == QStringLiteral("password") && password.isEmpty()) {
        missing.append(QStringLiteral("password"));
    }
    // An empty or absent list passes, so a link can be finished without any items.
    for (const QString& itemId : std::as_const(itemIds)) {
        const FakeItem* item = m_directory.itemById(call.enterprise->id, itemId);
        if (item == nullptr || item->trashed) {
            missing.append(QStringLiteral("item_ids"));
            break;
        }
    }
    if (!missing.isEmpty()) {
        return invalidFields(missing);
    }

    // Only the item list survives being left out; the settings below are replaced on each update,
    // with defaults for what is absent.
    if (present("item_ids")) {
        link->itemIds = itemIds;
    }
    link->title = title;
    link->authenticationMethod = method;
    // The password is kept only for the password method, so switching to another method drops the
    // old one.
    link->password = method == QStringLiteral("password") ? std::optional<QString>(password) : std::nullopt;
    link->recipients.clear();
    if (method == QStringLiteral("email")) {
        // New numbers start above the highest id sent, which takes a full pass first, or a new
        // number could clash with an id further down. Ids 0, 7, 0 give next = 8 and become 8, 7,
        // 9; if all are 0 they become 1, 2, 3 and so on.
        qint64 next = 1;
        for (const FakeLinkRecipient& recipient : std::as_const(recipients)) {
            next = std::max(next, recipient.id + 1);
        }
        for (FakeLinkRecipient recipient : std::as_const(recipients)) {
            if (recipient.id == 0) {
                recipient.id = next++;
            }
            link->recipients.append(recipient);
        }
    }
    link->startedAt = dates[0];
    link->expiredAt = dates[1];
    link->enableNotification = body.value(QStringLiteral("enable_notification")).toBool(false);
    link->downloadLimit = body.value(QStringLiteral("download_limit")).toInteger(0);
    // The preview key is made only when the draft is first finished, so later updates do not
    // change an address already handed out.
    if (link->draft) {
        link->draft = false;
        link->previewAccessKey = accessKey();
    }
    return HttpAnswer::json(200, link->toJson());
}

// Looks the link up by the last path segment, which may be its access key or its preview key.
// Drafts and an empty key match nothing and get the 404 page.
HttpAnswer ServiceApi::sharedLinkPage(Call& call)
{
    const QString key = call.pathSegments.value(call.pathSegments.size() - 1);
    const FakeSharedLink* link = nullptr;
    for (const FakeSharedLink& candidate : std::as_const(m_sharedLinks)) {
        if (!candidate.draft && !key.isEmpty() && (candidate.accessKey == key || candidate.previewAccessKey == key)) {
            link = &candidate;
            break;
        }
    }
    if (link == nullptr) {
        return HttpAnswer::data(404, "text/html; charset=utf-8", QByteArrayLiteral("<html><body>Not found</body></html>"));
    }
    // One arg call fills both places of %1. Each list row is formatted by itself and then
    // appended, so a "%1" inside a title or file name is not filled by a later call.
    QString page = QStringLiteral("<html><head><title>%1</title></head><body><h1>%1</h1><ul>").arg(escaped(link->title));
    for (const FakePostedFile& file : link->files) {
        page += QStringLiteral("<li>%1</li>").arg(escaped(file.name));
    }
    for (const QString& itemId : link->itemIds) {
        const FakeItem* item = m_directory.itemById(itemId);
        // An item no longer found in the directory is listed by its id, so the page still renders.
        page += QStringLiteral("<li>%1</li>").arg(escaped(item != nullptr ? item->name() : itemId));
    }
    page += QStringLiteral("</ul></body></html>");
    return HttpAnswer::data(200, "text/html; charset=utf-8", page.toUtf8());
}

// Shows the name of the item in the last path segment; the lookup takes the id alone, without an
// enterprise.
HttpAnswer ServiceApi::itemPage(Call& call)
{
    const QString id = call.pathSegments.value(call.pathSegments.size() - 1);
    // "0" is the signed-in user's own folder; the page knows no user.
    const FakeItem* item = id == QLatin1String("0") ? nullptr : m_directory.itemById(id);
    // A null item means "not found" only for ids other than "0", so the two cases have to be told
    // apart before the name is chosen.
    if (id != QLatin1String("0") && item == nullptr) {
        return HttpAnswer::data(404, "text/html; charset=utf-8", QByteArrayLiteral("<html><body>Not found</body></html>"));
    }
    const QString name = item != nullptr ? item->name() : QStringLiteral("My Folder");
    const QString page = QStringLiteral("<html><head><title>%1</title></head><body><h1>%1</h1></body></html>").arg(escaped(name));
    return HttpAnswer::data(200, "text/html; charset=utf-8", page.toUtf8());
}

} // namespace tessra::testing
