#pragma once

#include <tessra/foundation/Clock.h>

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// Fixed-format dates: always the POSIX locale (ASCII digits, Gregorian
// calendar), whatever the user's locale.
namespace tessra::classic_util {

// A date formatter in the POSIX locale and the local time zone, without a format
// until the caller sets one (Unicode date-format pattern letters as QDateTime
// reads them: yyyy, M, MM, d, dd, HH, mm, ss). A value; never shared.
class QRVDateFormatter {
public:
    void setDateFormat(const QString& format) { m_format = format; }
    const QString& dateFormat() const { return m_format; }
    // The instant shown in the local time zone; empty for an invalid date.
    QString stringFromDate(const QDateTime& date) const;

private:
    QString m_format;
};

QRVDateFormatter qrv_foramtter();

// "yyyy/MM/dd", "yyyy-MM-dd" and "yyyy/M/d HH:mm" in the local time zone.
QString qrv_string_yyyyMMdd_slash(const QDateTime& date);
QString qrv_string_yyyyMMdd_hyphen(const QDateTime& date);
QString qrv_string_YYYYMD_HHmm(const QDateTime& date);

// The service's timestamps, "yyyy-MM-dd'T'HH:mm:ss.SSSZ": the whole text, with
// milliseconds and an offset written +hhmm or -hhmm (also +hh:mm, or Z for
// GMT). Absent when the text does not parse or names no valid instant.
// Stateless, so any thread may call it.
std::optional<QDateTime> parseTimestamp(QStringView text);

// Year, month, day, hour, minute and second of the moment in the local time
// zone, "%d%02d%02d%02d%02d%02d": 14 digits for four-digit years. Empty for an
// invalid moment.
QString timestampString(const QDateTime& moment);
// timestampString of the clock's current time.
QString currentTimestampString(foundation::Clock& clock = foundation::defaultClock());

} // namespace tessra::classic_util
