/*
 * Turns a date-time into text by locale, time zone and either a fixed pattern or separate date and
 * time styles. Each style is mapped to one of Qt's short or long locale formats, and the two parts
 * are joined at the end.
 */
#include "tessra/classic_controls/TextDisplay.h"

#include <QRegularExpression>

namespace tessra::classic_controls {

namespace {

QString dateFormatFor(const QLocale& locale, DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::None:
        return {};
    case DateFormatter::Style::Short:
        return locale.dateFormat(QLocale::ShortFormat);
    // Qt's locale formats offer no steps between these three, so they all share the long date
    // form.
    case DateFormatter::Style::Medium:
    case DateFormatter::Style::Long:
    case DateFormatter::Style::Full:
        break;
    }
    return locale.dateFormat(QLocale::LongFormat);
}

QString timeFormatFor(const QLocale& locale, DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::None:
        return {};
    case DateFormatter::Style::Short:
        return locale.timeFormat(QLocale::ShortFormat);
    case DateFormatter::Style::Medium: {
        // The long form without its time zone: hours, minutes and seconds.
        static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
        // A long format of "HH:mm:ss t" becomes "HH:mm:ss"; the trim removes the space the
        // replacement leaves at an end.
        return locale.timeFormat(QLocale::LongFormat).replace(zone, QStringLiteral(" ")).trimmed();
    }
    case DateFormatter::Style::Long:
    case DateFormatter::Style::Full:
        break;
    }
    return locale.timeFormat(QLocale::LongFormat);
}

} // namespace

QString DateFormatter::stringFromDate(const QDateTime& date) const
{
    if (!date.isValid()) {
        return {};
    }
    // Converted before formatting, because the zone can change the day as well as the hour.
    const QDateTime local = date.toTimeZone(timeZone_);
    // An explicit pattern overrides both styles.
    if (!dateFormat_.isEmpty()) {
        return locale_.toString(local, dateFormat_);
    }
    const QString datePart
        = dateStyle_ == Style::None ? QString() : locale_.toString(local.date(), dateFormatFor(locale_, dateStyle_));
    const QString timePart
        = timeStyle_ == Style::None ? QString() : locale_.toString(local.time(), timeFormatFor(locale_, timeStyle_));
    // The separating space is added only when both parts have text.
    if (datePart.isEmpty() || timePart.isEmpty()) {
        return datePart + timePart;
    }
    return datePart + QLatin1Char(' ') + timePart;
}

DateFormatter makeLocalFormatter()
{
    DateFormatter formatter;
    formatter.setDateStyle(DateFormatter::Style::Long);
    formatter.setTimeStyle(DateFormatter::Style::Short);
    // The C locale keeps the wording the same whatever language the user has set.
    formatter.setLocale(QLocale::c());
    formatter.setTimeZone(QTimeZone::systemTimeZone());
    return formatter;
}

} // namespace tessra::classic_controls
