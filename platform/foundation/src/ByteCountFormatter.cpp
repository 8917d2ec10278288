/*
 * Formats a byte count in the default locale, moving to a larger unit until the rounded number is
 * below the base or the units run out.
 */
#include "tessra/foundation/ByteCountFormatter.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace tessra::foundation {

QString byteCountString(qint64 bytes, const ByteCountFormatOptions& options)
{
    const QLocale locale;
    const double base = options.countStyle == ByteCountFormatOptions::CountStyle::binary ? 1024.0 : 1000.0;
    if (bytes == 0) {
        return options.allowsNonnumericFormatting ? QStringLiteral("Zero KB") : locale.toString(0) + QStringLiteral(" bytes");
    }
    // Converting before taking the absolute value keeps the lowest qint64, which has no positive
    // counterpart, from overflowing.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    if (magnitude < base) {
        return sign + locale.toString(static_cast<qint64>(magnitude))
            + (magnitude == 1.0 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    struct Unit {
        const char* name;
        int decimals;
    };
    static const std::array<Unit, 6> units { { { "KB", 0 }, { "MB", 1 }, { "GB", 2 }, { "TB", 2 }, { "PB", 2 },
        { "EB", 2 } } };
    double value = magnitude;
    std::size_t unit = 0;
    value /= base;
    while (unit + 1 < units.size()) {
        const double scale = std::pow(10.0, units[unit].decimals);
        // The rounded value decides, so 999999 bytes with base 1000 do not print as 1000 KB:
        // 999.999 rounds to 1000, and the loop moves on to MB.
        if (std::round(value * scale) / scale < base) {
            break;
        }
        value /= base;
        ++unit;
    }
    QString number = locale.toString(value, 'f', units[unit].decimals);
    // Only units with decimals are trimmed, or 100 KB would lose its zeros. 1.50 becomes 1.5 and
    // 2.00 becomes 2.
    if (units[unit].decimals > 0 && !options.zeroPadsFractionDigits) {
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        while (number.endsWith(zero)) {
            number.chop(zero.size());
        }
        if (number.endsWith(point)) {
            number.chop(point.size());
        }
    }
    QString text = sign + number + QLatin1Char(' ') + QLatin1String(units[unit].name);
    if (options.includesActualByteCount) {
        text += QStringLiteral(" (") + locale.toString(bytes) + QStringLiteral(" bytes)");
    }
    return text;
}

} // namespace tessra::foundation
