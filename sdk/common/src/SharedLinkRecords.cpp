/*
 * Encodes the request that describes a shared link, formats its dates, and reads the protection
 * part of a shared link answer. In the request, unset optional members are left out altogether. In
 * answers, a missing or null member is accepted, while one of the wrong type fails the decoding.
 * The authentication methods have one fixed text each for the service, used to recognise them in
 * answers, and a separate translated title for display.
 */
#include "tessra/common/SharedLinkRecords.h"


#include <QObject>

#include <cstdlib>

namespace tessra::common {

using foundation::Dictionary;
using foundation::Result;
using foundation::Value;

namespace {

// Accepts the result of a find() directly, null pointer included. Booleans are excluded because
// they too can be reached through asNumber().
bool isInteger(const Value* value)
{
    return value != nullptr && value->asNumber() != nullptr && value->asNumber()->isInteger()
        && !value->asNumber()->isBoolean();
}

// A member that may be missing or null, else a string.
bool readOptionalString(const Dictionary& json, const QString& key, std::optional<QString>& out)
{
    // The result tells whether the member is well formed, not whether it is there. When it is
    // missing, `out` keeps its earlier value, so callers pass an optional that is still empty.
    const Value* value = json.find(key);
    if (value == nullptr || value->isNull()) {
        return true;
    }
    if (!value->isString()) {
        return false;
    }
    out = *value->asString();
    return true;
}

std::optional<SharedLinkAuthenticationMethod> methodForRawValue(const QString& text)
{
    // Searches by rawValue(), so each text is written in one place only. A new method must be
    // added to this list, or answers that use it are refused. The comparison is exact: "Email" is
    // not found.
    for (const auto method : { SharedLinkAuthenticationMethod::email, SharedLinkAuthenticationMethod::password,
             SharedLinkAuthenticationMethod::none }) {
        if (rawValue(method) == text) {
            return method;
        }
    }
    return std::nullopt;
}

} // namespace

QByteArray SharedLinkRequest::encoded() const
{
    // These four members are in every request. The ones below are added only when set.
    Dictionary::Storage entries {
        { QStringLiteral("authentication_method"), Value(authenticationMethod) },
        { QStringLiteral("download_limit"), Value::integer(downloadLimit) },
        { QStringLiteral("title"), Value(title) },
        { QStringLiteral("enable_notification"), Value::boolean(enableNotification) },
    };
    // An unset list and an empty one differ: the first leaves the key out, the second sends [].
    if (itemIDs) {
        std::vector<Value> ids;
        for (const QString& id : *itemIDs) {
            ids.emplace_back(id);
        }
        entries.emplace(QStringLiteral("item_ids"), Value(foundation::Array(std::move(ids))));
    }
    if (authorizedRecipientsAttributes) {
        std::vector<Value> recipients;
        for (const AuthorizedRecipientAttribute& recipient : *authorizedRecipientsAttributes) {
            Dictionary::Storage fields { { QStringLiteral("email"), Value(recipient.email) } };
            // A recipient without an id is sent with the e-mail address alone.
            if (recipient.id) {
                fields.emplace(QStringLiteral("id"), Value::integer(*recipient.id));
            }
            recipients.emplace_back(Dictionary(std::move(fields)));
        }
        entries.emplace(QStringLiteral("authorized_recipients_attributes"), Value(foundation::Array(std::move(recipients))));
    }
    if (password) {
        entries.emplace(QStringLiteral("password"), Value(*password));
    }
    if (startedAt) {
        entries.emplace(QStringLiteral("started_at"), Value(*startedAt));
    }
    if (expiredAt) {
        entries.emplace(QStringLiteral("expired_at"), Value(*expiredAt));
    }
    return foundation::toJson(Value(Dictionary(std::move(entries))));
}

QTimeZone SharedLinkRequest::dateZone()
{
    // Dates are written in this fixed zone, whatever the zone of the device.
    return QTimeZone(QByteArrayLiteral("Asia/Tokyo"));
}

QString SharedLinkRequest::dateText(const QDateTime& date)
{
    const QTimeZone zone = dateZone();
    // Where the system has no data for the zone, the date keeps its own. The offset is written out
    // below, so the text still names the same moment.
    const QDateTime shown = zone.isValid() ? date.toTimeZone(zone) : date;
    // Whole seconds and a numeric offset with a colon; never "Z".
    const QDateTime seconds = shown.addMSecs(-shown.time().msec());
    // The offset is in seconds and negative west of UTC: 32400 gives 540 minutes and "+09:00",
    // -12600 gives 210 and "-03:30". The sign is written separately, so the minutes are taken from
    // the absolute value. Otherwise both fields would carry a minus.
    const int offset = seconds.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return seconds.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// These texts are compared with the service's answers, so changing one stops methodForRawValue()
// from recognising that method.
QString rawValue(SharedLinkAuthenticationMethod method)
{
    switch (method) {
    case SharedLinkAuthenticationMethod::email:
        return QStringLiteral("email");
    case SharedLinkAuthenticationMethod::password:
        return QStringLiteral("password");
    case SharedLinkAuthenticationMethod::none:
        // Leaves the switch, so that this method and a value outside the enumeration share the
        // return below.
        break;
    }
    return QStringLiteral("none");
}

// For display only. The text changes with the language and must not be sent or compared.
QString title(SharedLinkAuthenticationMethod method)
{
    switch (method) {
    case SharedLinkAuthenticationMethod::email:
        return QObject::tr("Recipients' e-mail");
    case SharedLinkAuthenticationMethod::password:
        return QObject::tr("Password");
    case SharedLinkAuthenticationMethod::none:
        break;
    }
    return QObject::tr("None");
}

int index(SharedLinkAuthenticationMethod method)
{
    // Follows the order in which the enumerators are declared, so reordering them changes the
    // index.
    return static_cast<int>(method);
}

bool SharedLinkProtection::decode(const Dictionary& json, SharedLinkProtection& out)
{
    // Collected in a local and moved out at the very end, so a failure halfway leaves `out`
    // untouched.
    SharedLinkProtection read;
    const Value* method = json.find(QStringLiteral("authentication_method"));
    if (method != nullptr && !method->isNull()) {
        // A value that is not text, or a text that is not known, fails the decoding and does not
        // fall back to the default method. Only a missing or null member keeps that default.
        const std::optional<SharedLinkAuthenticationMethod> known
            = method->isString() ? methodForRawValue(*method->asString()) : std::nullopt;
        if (!known) {
            return false;
        }
        read.authenticationMethod = *known;
    }
    if (!readOptionalString(json, QStringLiteral("download_access_key"), read.downloadAccessKey)
        || !readOptionalString(json, QStringLiteral("preview_access_key"), read.previewAccessKey)) {
        return false;
    }
    const Value* recipients = json.find(QStringLiteral("authorized_recipients"));
    if (recipients != nullptr && !recipients->isNull()) {
        if (!recipients->isArray()) {
            return false;
        }
        // One malformed recipient fails the whole answer. The id is required, the e-mail address
        // may be missing.
        for (const Value& entry : *recipients->asArray()) {
            const Dictionary* fields = entry.asDictionary();
            if (fields == nullptr || !isInteger(fields->find(QStringLiteral("id")))) {
                return false;
            }
            // The isInteger() test above covers both the lookup and the number, so neither
            // dereference can meet a null pointer.
            AuthorizedRecipient recipient { fields->find(QStringLiteral("id"))->asNumber()->toInt64(), std::nullopt };
            if (!readOptionalString(*fields, QStringLiteral("email"), recipient.email)) {
                return false;
            }
            read.authorizedRecipients.push_back(std::move(recipient));
        }
    }
    out = std::move(read);
    return true;
}

} // namespace tessra::common
