// The address book and item mail routes of the fake service.
#include "ServiceApi.h"

#include <algorithm>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace tessra::testing {

namespace {

// Shared by both address book routes; an empty list still gives an object, with a total_count of 0
// and an empty entries array.
QJsonObject entriesAnswer(const QJsonArray& entries)
{
    return QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(entries.size()) },
        { QStringLiteral("entries"), entries } };
}

// Limit in bytes, 8388608, up to and including which postDirectItemMail keeps the raw request next
// to the parsed parts.
constexpr qsizetype keptRawBody = 8 * 1024 * 1024;

// A parameter of a header: quoted (up to the next quote, which a sender
// encodes inside the value) or bare (up to the next ";").
QByteArray headerParameter(const QByteArray& header, const QByteArray& name)
{
    qsizetype at = 0;
    // Each hit of "name=" is only a candidate: in form-data; filename="a.txt" a search for name
    // first hits the tail of filename, where the byte before is "e", so that hit is passed over.
    while ((at = header.indexOf(name + '=', at)) >= 0) {
        const bool separated = at > 0 && (header.at(at - 1) == ' ' || header.at(at - 1) == ';');
        // Moves past the "=" before the hit is judged, so a rejected hit also advances the search
        // and the loop ends.
        at += name.size() + 1;
        if (!separated) {
            continue;
        }
        if (header.mid(at, 1) == "\"") {
            const qsizetype end = header.indexOf('"', at + 1);
            // A quote that is never closed yields an empty value, which callers see just like a
            // missing parameter.
            return end < 0 ? QByteArray() : header.mid(at + 1, end - at - 1);
        }
        const qsizetype end = header.indexOf(';', at);
        // A length of -1 makes mid take everything to the end, which is the case for the last bare
        // parameter.
        return header.mid(at, end < 0 ? -1 : end - at).trimmed();
    }
    return {};
}

// A multipart/form-data body split into its parts; false when it is malformed.
bool parseForm(const QByteArray& body, const QByteArray& boundary, FakeDirectItemMail& mail)
{
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    // The body has to begin with the delimiter itself, so text before the first part is refused.
    // An empty boundary is refused too, since the delimiter would shrink to "--".
    if (boundary.isEmpty() || at != 0) {
        return false;
    }
    // At the top of each turn, at points to the first byte of a delimiter. What follows the
    // delimiter decides: "--" ends the form, a line break opens another part, and anything else is
    // malformed.
    while (true) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--") {
            return true;
        }
        if (body.mid(at, 2) != "\r\n") {
            return false;
        }
        at += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", at);
        if (headersEnd < 0) {
            return false;
        }
        FakeDirectItemMail::Part part;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
        // Header names are compared in lower case, but the values are cut from the untouched line
        // so that their case survives.
        for (const QByteArray& line : body.mid(at, headersEnd - at).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-disposition:")) {
                part.name = QString::fromUtf8(headerParameter(trimmed, "name"));
                part.fileName = QString::fromUtf8(headerParameter(trimmed, "filename"));
            } else if (trimmed.toLower().startsWith("content-type:")) {
                // 13 is the length of "content-type:".
                part.contentType = trimmed.mid(13).trimmed();
            }
        }
        const qsizetype contentStart = headersEnd + 4;
        // The line break in front of a delimiter belongs to the delimiter, not to the value, so a
        // file ending in its own line break keeps it. An empty value still needs that break after
        // the blank line.
        const qsizetype next = body.indexOf("\r\n" + delimiter, contentStart);
        // One nameless or unterminated part fails the whole form. Parts read earlier stay in mail,
        // so the caller must not use mail after false.
        if (next < 0 || part.name.isEmpty()) {
            return false;
        }
        // The presence of a Content-Type, not of a file name, sorts the part: with one it goes to
        // files, without one to fields.
        part.value = body.mid(contentStart, next - contentStart);
        (part.contentType.isEmpty() ? mail.fields : mail.files).append(std::move(part));
        // Skips the two bytes of the line break, so that at is back on the delimiter as the next
        // turn expects.
        at = next + 2;
    }
}

bool looksLikeAddress(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._%+-]+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2,}$"));
    return pattern.match(text).hasMatch();
}

QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

// The first field of that name wins when it was sent more than once. No value means the field was
// absent, which differs from a field sent empty.
std::optional<QByteArray> FakeDirectItemMail::field(const QString& name) const
{
    for (const Part& part : fields) {
        if (part.name == name) {
            return part.value;
        }
    }
    return std::nullopt;
}

// Keeps the order of the form and repeats a name for each time it was sent.
QStringList FakeDirectItemMail::fieldNames() const
{
    QStringList names;
    for (const Part& part : fields) {
        names.append(part.name);
    }
    return names;
}

// Parses the form, collects every refused field, and only then draws identifiers and appends the
// mail to m_directItemMails, so a refused request leaves no record there. The call must carry both
// a user and an enterprise, as both are dereferenced unchecked.
HttpAnswer ServiceApi::postDirectItemMail(Call& call)
{
    FakeDirectItemMail mail;
    mail.userId = call.user->id;
    mail.query = call.request.query;
    mail.contentType = call.request.header("content-type").value_or(QByteArray());
    if (!mail.contentType.startsWith("multipart/form-data")
        || !parseForm(call.request.body, headerParameter(mail.contentType, "boundary"), mail)) {
        return HttpAnswer::error(
            400, QStringLiteral("invalid_request"), QStringLiteral("The body is not a multipart form."));
    }
    // A larger body leaves mail.body unset, while its parsed fields and files are still recorded.
    if (call.request.body.size() <= keptRawBody) {
        mail.body = call.request.body;
    }
    // The recipients: a key met again starts the next one.
    QJsonArray destinations;
    // Fields arrive flat and in order, so a repeated key is the only sign of a new recipient. The
    // keys email=a, download_limit=3, email=b give two rows: a with a limit of 3, then b without
    // one. A sender must therefore finish one recipient before starting the next.
    QJsonObject current;
    for (const FakeDirectItemMail::Part& part : mail.fields) {
        static const QRegularExpression destinationKey(QStringLiteral("^destinations\\[\\]\\[([a-z_]+)\\]$"));
        const auto match = destinationKey.match(part.name);
        if (!match.hasMatch()) {
            continue;
        }
        if (current.contains(match.captured(1))) {
            destinations.append(current);
            current = {};
        }
        current.insert(match.captured(1), QString::fromUtf8(part.value));
    }
    // The last recipient has no repeated key after it to close it, so it is added here.
    if (!current.isEmpty()) {
        destinations.append(current);
    }
    // Problems are gathered rather than returned at once, so that one 422 names all the refused
    // fields.
    QStringList invalid;
    if (destinations.isEmpty()
        || std::any_of(destinations.begin(), destinations.end(),
            [](const QJsonValue& row) { return !looksLikeAddress(row.toObject().value(QStringLiteral("email")).toString()); })) {
        invalid.append(QStringLiteral("destinations"));
    }
    if (mail.files.isEmpty()) {
        invalid.append(QStringLiteral("files"));
    }
    const bool passwordRequired = call.enterprise->settings.value(QStringLiteral("item_mails"))
                                      .toObject()
                                      .value(QStringLiteral("password_required"))
                                      .toBool();
    // A password field that is present but empty counts as missing when the enterprise setting
    // demands one.
    if (passwordRequired && mail.field(QStringLiteral("password")).value_or(QByteArray()).isEmpty()) {
        invalid.append(QStringLiteral("password"));
    }
    if (!invalid.isEmpty()) {
        return HttpAnswer::error(422, QStringLiteral("invalid_parameters"),
            QStringLiteral("Some values are of the wrong type or out of range."),
            QJsonObject { { QStringLiteral("fields"), QJsonArray::fromStringList(invalid) } });
    }
    mail.id = m_directory.newIdentifier();
    QJsonArray posted;
    for (const FakeDirectItemMail::Part& file : mail.files) {
        posted.append(QJsonObject { { QStringLiteral("id"), QString::number(m_directory.newIdentifier()) },
            { QStringLiteral("name"), file.fileName }, { QStringLiteral("size"), static_cast<qint64>(file.value.size()) },
            { QStringLiteral("type"), QStringLiteral("file") } });
    }
    QJsonArray answered;
    for (const QJsonValue& row : destinations) {
        QJsonObject destination = row.toObject();
        destination.insert(QStringLiteral("id"), m_directory.newIdentifier());
        // Form values are text, so the limit is turned into a number for the answer: "5" becomes
        // 5, and text that is no number becomes 0. A recipient without the key stays without it.
        if (destination.contains(QStringLiteral("download_limit"))) {
            destination.insert(
                QStringLiteral("download_limit"), destination.value(QStringLiteral("download_limit")).toString().toLongLong());
        }
        answered.append(destination);
    }
    const QString now = isoNow();
    // The expiry goes back as the text that was sent; an absent or empty one is answered as null.
    const QString expires = QString::fromUtf8(mail.field(QStringLiteral("expires_at")).value_or(QByteArray()));
    // Built while mail still owns its fields. In notify, an absent field compares unequal to "1",
    // so only exactly "1" gives true.
    const QJsonObject answer {
        { QStringLiteral("id"), mail.id },
        { QStringLiteral("access_key"), QStringLiteral("direct-%1").arg(mail.id) },
        { QStringLiteral("message"), QString::fromUtf8(mail.field(QStringLiteral("message")).value_or(QByteArray())) },
        { QStringLiteral("expires_at"), expires.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(expires) },
        { QStringLiteral("created_at"), now },
        { QStringLiteral("updated_at"), now },
        { QStringLiteral("has_password"), mail.field(QStringLiteral("password")).has_value() },
        { QStringLiteral("notify"), mail.field(QStringLiteral("notify")) == QByteArray("1") },
        { QStringLiteral("share_link"), false },
        { QStringLiteral("posted_items"), posted },
        { QStringLiteral("destinations"), answered },
    };
    // The move empties mail, so everything the answer takes from it has to be read before this
    // line.
    m_directItemMails.append(std::move(mail));
    return HttpAnswer::json(201, answer);
}

// The JSON counterpart of postDirectItemMail, for items already in the directory instead of
// uploaded files. It checks everything before drawing identifiers, then answers and may publish an
// event; the delivery itself is not stored here.
HttpAnswer ServiceApi::postItemMailDelivery(Call& call)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(call.request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return HttpAnswer::error(400, QStringLiteral("invalid_request"), QStringLiteral("The body is not a JSON object."));
    }
    const QJsonObject body = document.object();
    const QJsonObject settings = call.enterprise->settings.value(QStringLiteral("item_mails")).toObject();
    QStringList invalid;
    // A missing or non-array value reads as an empty array and so is refused by the check below.
    const QJsonArray destinations = body.value(QStringLiteral("destinations")).toArray();
    if (destinations.isEmpty()
        || std::any_of(destinations.begin(), destinations.end(), [](const QJsonValue& row) {
               return !looksLikeAddress(row.toObject().value(QStringLiteral("email")).toString());
           })) {
        invalid.append(QStringLiteral("destinations"));
    }
    const bool shareLink = body.value(QStringLiteral("share_link")).toBool();
    QJsonArray posted;
    for (const QJsonValue& id : body.value(QStringLiteral("item_ids")).toArray()) {
        // Going through a variant lets an id be sent as a number or as text: 42 and "42" look up
        // the same item. The lookup is bound to the caller's enterprise, and a trashed item counts
        // as unknown.
        const FakeItem* item = m_directory.itemById(call.enterprise->id, id.toVariant().toString());
        if (item == nullptr || item->trashed) {
            invalid.append(QStringLiteral("item_ids"));
            // Stops at the first bad id, so item_ids is named once however many are wrong.
            break;
        }
        posted.append(QJsonObject { { QStringLiteral("id"), item->id }, { QStringLiteral("name"), item->name() },
            { QStringLiteral("type"), item->folder ? QStringLiteral("folder") : QStringLiteral("file") },
            { QStringLiteral("size"), item->size() } });
    }
    // Catches an absent or empty list. The contains test keeps the field from being named twice
    // when the very first id was already refused.
    if (posted.isEmpty() && !invalid.contains(QStringLiteral("item_ids"))) {
        invalid.append(QStringLiteral("item_ids"));
    }
    const QString password = body.value(QStringLiteral("password")).toString();
    if (settings.value(QStringLiteral("password_required")).toBool() && password.isEmpty()) {
        invalid.append(QStringLiteral("password"));
    }
    const QJsonValue expiresValue = body.value(QStringLiteral("expires_at"));
    // Only a string is checked as a date; any other type skips the check and is answered as null
    // further down.
    if (expiresValue.isString()) {
        const QDate expires = QDate::fromString(expiresValue.toString(), QStringLiteral("yyyy-MM-dd"));
        const int maxLimit = settings.value(QStringLiteral("max_limit")).toInt(365);
        // The last allowed day is included: with a max_limit of 30, a date 30 days from today
        // passes and one 31 days ahead is refused. Without the setting, 365 days apply.
        if (!expires.isValid() || expires > QDate::currentDate().addDays(maxLimit)) {
            invalid.append(QStringLiteral("expires_at"));
        }
    }
    if (!invalid.isEmpty()) {
        return HttpAnswer::error(422, QStringLiteral("invalid_parameters"),
            QStringLiteral("Some values are of the wrong type or out of range."),
            QJsonObject { { QStringLiteral("fields"), QJsonArray::fromStringList(invalid) } });
    }
    const qint64 id = m_directory.newIdentifier();
    QJsonArray answered;
    for (const QJsonValue& row : destinations) {
        QJsonObject destination = row.toObject();
        // Each recipient gets an identifier and an access key of its own, apart from the key of
        // the whole mail.
        destination.insert(QStringLiteral("id"), m_directory.newIdentifier());
        destination.insert(QStringLiteral("access_key"), QStringLiteral("key-%1").arg(m_directory.newIdentifier()));
        answered.append(destination);
    }
    const QString now = isoNow();
    const QJsonObject answer {
        { QStringLiteral("id"), id },
        { QStringLiteral("access_key"), QStringLiteral("mail-%1").arg(id) },
        { QStringLiteral("message"), body.value(QStringLiteral("message")).toString() },
        { QStringLiteral("expires_at"), expiresValue.isString() ? expiresValue : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("created_at"), now },
        { QStringLiteral("updated_at"), now },
        { QStringLiteral("has_password"), !password.isEmpty() },
        { QStringLiteral("notify"), body.value(QStringLiteral("notify")).toBool() },
        { QStringLiteral("share_link"), shareLink },
        { QStringLiteral("posted_items"), posted },
        { QStringLiteral("destinations"), answered },
    };
    // The event goes out only when the request asks for async and a publisher has been set;
    // calling an empty one would fail. It is published before the answer is returned, and carries
    // the same id so that the two can be matched.
    if (body.value(QStringLiteral("async")).toBool() && m_publishItemMail) {
        const QJsonObject event { { QStringLiteral("id"), id },
            { QStringLiteral("destinations_count"), static_cast<qint64>(answered.size()) },
            { QStringLiteral("sent_at"), now }, { QStringLiteral("share_link"), shareLink },
            { QStringLiteral("error_code"), QJsonValue(QJsonValue::Null) },
            { QStringLiteral("first_link_name"), QJsonValue(QJsonValue::Null) },
            { QStringLiteral("title"), body.value(QStringLiteral("title")).toString() } };
        m_publishItemMail(call.user->id, QJsonDocument(event).toJson(QJsonDocument::Compact));
    }
    return HttpAnswer::json(201, answer);
}

HttpAnswer ServiceApi::addresses(Call& call)
{
    QJsonArray entries;
    for (const FakeAddress* address : m_directory.addressesOf(call.enterprise->id)) {
        entries.append(address->toJson());
    }
    return HttpAnswer::json(200, entriesAnswer(entries));
}

HttpAnswer ServiceApi::addressGroups(Call& call)
{
    QJsonArray entries;
    for (const FakeAddressGroup* group : m_directory.addressGroupsOf(call.enterprise->id)) {
        // A group is rendered by the directory, whereas an address in the route above renders
        // itself.
        entries.append(m_directory.addressGroupJson(*group));
    }
    return HttpAnswer::json(200, entriesAnswer(entries));
}

} // namespace tessra::testing
