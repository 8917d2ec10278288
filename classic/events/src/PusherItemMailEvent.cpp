/*
 * Turns the JSON of one item-mail push into an event, and the event into the title and text of a
 * user notification. The constructor throws a JSONDecodeError when the value is not an object or
 * its sent_at is absent or unreadable, so an event that exists holds a parsed time. Error code,
 * link name and title may be absent, and stay empty optionals then. In userNotification() the
 * error code is looked at first, and share_link then picks the wording.
 */
#include "tessra/classic_events/PusherItemMailEvent.h"

#include <tessra/classic_records/JSONGetters.h>
#include <tessra/classic_texts/LocalizedBundle.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/DateUtilities.h>

namespace tessra::classic_events {

namespace L = classic_texts::LocalizedStrings;
using classic_records::JSONDecodeError;
using foundation::Dictionary;
using foundation::Value;

namespace {

// An absent key and a value that is not a string both give nullopt, so a malformed optional field
// does not reject the event. An empty string is still a value: an error_code of "" counts as a
// failure later on.
std::optional<QString> optionalText(const Dictionary& object, const char* key)
{
    const Value* value = object.find(QLatin1String(key));
    if (value == nullptr || value->asString() == nullptr) {
        return std::nullopt;
    }
    return *value->asString();
}

} // namespace

PusherItemMailEvent::PusherItemMailEvent(const Value& json)
{
    const Dictionary* object = json.asDictionary();
    if (object == nullptr) {
        throw JSONDecodeError::invalidFormat(json);
    }
    m_destinationsCount = classic_records::intValue(*object, QStringLiteral("destinations_count"));
    m_identifier = classic_records::intValue(*object, QStringLiteral("id"));
    const Value* sentAt = object->find(QStringLiteral("sent_at"));
    // A sent_at of another type is reported as missing too, but with the value that was found.
    if (sentAt == nullptr || sentAt->asString() == nullptr) {
        throw JSONDecodeError::missingValue(
            QStringLiteral("sent_at"), sentAt == nullptr ? std::nullopt : std::optional<Value>(*sentAt));
    }
    const std::optional<QDateTime> parsed = classic_util::parseTimestamp(*sentAt->asString());
    if (!parsed) {
        throw JSONDecodeError::invalidFormat(Value(QStringLiteral("sent_at : ") + *sentAt->asString()));
    }
    m_sentAt = *parsed;
    m_shareLink = classic_records::boolValue(*object, QStringLiteral("share_link"));
    m_errorCode = optionalText(*object, "error_code");
    m_firstLinkName = optionalText(*object, "first_link_name");
    m_title = optionalText(*object, "title");
}

UserNotification PusherItemMailEvent::userNotification() const
{
    UserNotification notification;
    if (m_errorCode) {
        notification.title = m_shareLink ? L::shareLinkNotifFailed() : L::itemMailNotifFailed();
        // A code without a text of ours shows as itself.
        notification.informativeText = *m_errorCode == QLatin1String("unknown_error")
            ? L::itemMailNotifErrorsUnknownError()
            : classic_texts::localizedString(classic_texts::LocalizedBundle::table(), *m_errorCode, {});
        return notification;
    }
    const QString sentAt = classic_util::qrv_string_YYYYMD_HHmm(m_sentAt);
    if (!m_shareLink) {
        notification.title = L::itemMailNotifSuccessfullyCompleted();
        notification.informativeText = L::itemMailNotifCompletedDetail(m_title.value_or(QString()), sentAt);
        return notification;
    }
    notification.title = L::shareLinkNotifSuccessfullyCompleted();
    QString linkPart;
    if (m_firstLinkName) {
        // The link named in the text is taken off the count: 3 destinations give a suffix for 2
        // others, while 1 or 0 give none.
        const QString suffix = m_destinationsCount >= 2 ? L::itemMailNotifToOthersCount(m_destinationsCount - 1) : QString();
        linkPart = *m_firstLinkName + QLatin1Char(' ') + suffix;
    }
    notification.informativeText = L::shareLinkNotifCompletedDetail(linkPart, sentAt);
    return notification;
}

QString PusherItemMailEvent::description() const
{
    // The arg() overload with several strings fills the markers in one pass, so a title that
    // contains "%1" is not filled in again. The time is turned to UTC first because the pattern
    // ends in a literal +0000.
    return QStringLiteral(
        "<PusherItemMailEvent :{ identifier=%1, destinationsCount=%2, sentAt=%3, errorCode=%4, firstLinkName=%5, title=%6}>")
        .arg(QString::number(m_identifier), QString::number(m_destinationsCount),
            m_sentAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")), m_errorCode.value_or(QString()),
            m_firstLinkName.value_or(QString()), m_title.value_or(QString()));
}

} // namespace tessra::classic_events
