/*
 * Turns a date into text by an explicit format or by separate date and time styles, and finds out
 * whether a font's digits are equally wide. stringFromDate() maps each style to a QLocale format
 * through the two helpers and joins the results. makeLocalFormatter() supplies a ready formatter
 * for the system's time zone.
 */
#include "tessra/classic_controls/TextDisplay.h"

#include <QFontMetricsF>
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
    // QLocale has no medium or full date format, so these three share the long one.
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
        // For example, "h:mm:ss AP t" becomes "h:mm:ss AP": the zone and the blanks round it turn
        // into one space, which trimming drops at either end.
        return locale.timeFormat(QLocale::LongFormat).replace(zone, QStringLiteral(" ")).trimmed();
    }
    case DateFormatter::Style::Long:
    case DateFormatter::Style::Full:
        break;
    }
    return locale.timeFormat(QLocale::LongFormat);
}

} // namespace

std::optional<QFont> monospacedDigitFont(const QFont& font)
{
    // Qt 6.4 cannot switch on the tabular-figures feature; a font whose digits
    // already share one advance is the answer, any other has none to give.
    const QFontMetricsF metrics(font);
    const double advance = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        // Advances are floating point, so they are compared with a relative tolerance; one
        // differing digit is enough to refuse the font.
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), advance)) {
            return std::nullopt;
        }
    }
    return font;
}

QString DateFormatter::stringFromDate(const QDateTime& date) const
{
    if (!date.isValid()) {
        return {};
    }
    // Convert before splitting, since the day can change: 23:30 UTC on 1 May is 01:30 on 2 May at
    // UTC+2.
    const QDateTime local = date.toTimeZone(timeZone_);
    // An explicit format overrides both styles.
    if (!dateFormat_.isEmpty()) {
        return locale_.toString(local, dateFormat_);
    }
    const QString datePart
        = dateStyle_ == Style::None ? QString() : locale_.toString(local.date(), dateFormatFor(locale_, dateStyle_));
    const QString timePart
        = timeStyle_ == Style::None ? QString() : locale_.toString(local.time(), timeFormatFor(locale_, timeStyle_));
    // With one part empty the sum is just the other part, without a stray space; with both empty
    // it is empty.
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
    // The C locale keeps day and month names in English whatever the user's locale.
    formatter.setLocale(QLocale::c());
    formatter.setTimeZone(QTimeZone::systemTimeZone());
    return formatter;
}

} // namespace tessra::classic_controls
