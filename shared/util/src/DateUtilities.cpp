/*
 * Writes dates as fixed-layout text in local time and reads one timestamp layout back as UTC. The
 * slash, hyphen and short forms share one formatting helper, while the compact timestamp is put
 * together field by field. Parsing takes digits and separators at fixed positions and hands what
 * follows to the offset reader. A date that cannot be written gives an empty string; a text that
 * cannot be read gives an absent value.
 */
#include <tessra/classic_util/DateUtilities.h>

#include <QLocale>

#include <chrono>

namespace tessra::classic_util {

namespace {

QString formatted(const QDateTime& date, const QString& format)
{
    QRVDateFormatter formatter = qrv_foramtter();
    formatter.setDateFormat(format);
    return formatter.stringFromDate(date);
}

// Reads `count` ASCII digits at `position`; absent on anything else.
std::optional<int> digits(QStringView text, qsizetype position, qsizetype count)
{
    // Refuses a text that is too short, so callers can ask for a field without checking the length
    // first.
    if (position + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = position; i < position + count; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        // "07" gives 0 and then 7. The callers ask for four digits at most, so the value cannot
        // overflow an int.
        value = value * 10 + (unit - u'0');
    }
    return value;
}

bool hasUnit(QStringView text, qsizetype position, char16_t unit)
{
    return position < text.size() && text[position].unicode() == unit;
}

// "+hhmm", "-hhmm", "+hh:mm", "-hh:mm" or "Z" as the whole rest of the text.
std::optional<int> offsetSeconds(QStringView rest)
{
    if (rest == u"Z")
        return 0;
    if (rest.size() != 5 && rest.size() != 6)
        return std::nullopt;
    const char16_t sign = rest[0].unicode();
    if (sign != u'+' && sign != u'-')
        return std::nullopt;
    const auto hours = digits(rest, 1, 2);
    const bool extended = rest.size() == 6;
    if (extended && !hasUnit(rest, 3, u':'))
        return std::nullopt;
    // The minutes start at index 4 in "+09:30" and at index 3 in "+0930".
    const auto minutes = digits(rest, extended ? 4 : 3, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    // "-03:30" gives 3 * 3600 + 30 * 60 = 12600, returned as -12600. Positive values lie east of
    // UTC, as QDateTime expects.
    const int seconds = *hours * 3600 + *minutes * 60;
    return sign == u'-' ? -seconds : seconds;
}

} // namespace

QString QRVDateFormatter::stringFromDate(const QDateTime& date) const
{
    if (!date.isValid())
        return {};
    // The C locale keeps the digits independent of the user's settings. The same moment can give
    // another day in another time zone, because it is converted to local time first.
    return QLocale::c().toString(date.toLocalTime(), m_format);
}

QRVDateFormatter qrv_foramtter()
{
    return QRVDateFormatter();
}

QString qrv_string_yyyyMMdd_slash(const QDateTime& date)
{
    return formatted(date, QStringLiteral("yyyy/MM/dd"));
}

QString qrv_string_yyyyMMdd_hyphen(const QDateTime& date)
{
    return formatted(date, QStringLiteral("yyyy-MM-dd"));
}

QString qrv_string_YYYYMD_HHmm(const QDateTime& date)
{
    return formatted(date, QStringLiteral("yyyy/M/d HH:mm"));
}

std::optional<QDateTime> parseTimestamp(QStringView text)
{
    // yyyy-MM-ddTHH:mm:ss.SSS, then the offset.
    constexpr qsizetype offsetStart = 23;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    const auto millisecond = digits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millisecond || !hasUnit(text, 4, u'-')
        || !hasUnit(text, 7, u'-') || !hasUnit(text, 10, u'T') || !hasUnit(text, 13, u':') || !hasUnit(text, 16, u':')
        || !hasUnit(text, 19, u'.'))
        return std::nullopt;
    // A text of exactly 23 units leaves an empty rest, which offsetSeconds() refuses: a timestamp
    // without an offset is not accepted.
    const auto offset = offsetSeconds(text.mid(std::min(offsetStart, text.size())));
    if (!offset)
        return std::nullopt;

    // QDate checks the calendar, so 30 February fails here. A leap second written as 60 is refused
    // too.
    const QDate date(*year, *month, *day);
    if (!date.isValid() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const QTime time(*hour, *minute, *second, *millisecond);
    // The fields are wall-clock time at the given offset: 09:00 with "+09:00" becomes 00:00 UTC.
    const QDateTime local(date, time, Qt::OffsetFromUTC, *offset);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

QString timestampString(const QDateTime& moment)
{
    if (!moment.isValid())
        return {};
    const QDateTime local = moment.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // 5 March 2024, 07:08:09 gives "20240305070809". The padding keeps the fields at fixed places;
    // milliseconds are dropped.
    return QString::asprintf(
        "%d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
}

QString currentTimestampString(foundation::Clock& clock)
{
    // QDateTime counts in milliseconds, so finer parts of the clock's reading are cut off.
    const auto sinceEpoch
        = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return timestampString(QDateTime::fromMSecsSinceEpoch(sinceEpoch, Qt::UTC));
}

} // namespace tessra::classic_util
