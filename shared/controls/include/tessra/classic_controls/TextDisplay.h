#pragma once

#include <tessra/appkit/Fonts.h>

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tessra::classic_controls {

using appkit::monospacedDigitFont;

// Writes dates and times by styles, or by an explicit format when one is set.
class DateFormatter {
public:
    enum class Style { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

    DateFormatter() = default;

    Style dateStyle() const { return dateStyle_; }
    void setDateStyle(Style style) { dateStyle_ = style; }
    Style timeStyle() const { return timeStyle_; }
    void setTimeStyle(Style style) { timeStyle_ = style; }
    QLocale locale() const { return locale_; }
    void setLocale(const QLocale& locale) { locale_ = locale; }
    QTimeZone timeZone() const { return timeZone_; }
    void setTimeZone(const QTimeZone& zone) { timeZone_ = zone; }
    // A QDateTime format ("yyyy/MM/dd"); empty means the styles apply.
    QString dateFormat() const { return dateFormat_; }
    void setDateFormat(const QString& format) { dateFormat_ = format; }

    // Empty for an invalid date.
    QString stringFromDate(const QDateTime& date) const;

private:
    Style dateStyle_ = Style::None;
    Style timeStyle_ = Style::None;
    QLocale locale_;
    QTimeZone timeZone_ = QTimeZone::systemTimeZone();
    QString dateFormat_;
};

// A new formatter for local display: long date, short time, the fixed POSIX
// locale (Western digits and English names whatever the user's locale) and the
// local time zone. Callers then set an explicit format.
DateFormatter makeLocalFormatter();

} // namespace tessra::classic_controls
