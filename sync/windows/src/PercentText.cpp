/*
 * Formats a fraction as a whole percentage in a locale's style through ICU, with a plain number
 * and percent sign when ICU fails.
 */
#include "tessra/sync_windows/PercentText.h"

#include <unicode/unum.h>

#include <memory>

namespace tessra::sync_windows {

QString percentText(double fraction, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeName = locale.name().toLatin1();
    const std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
        unum_open(UNUM_PERCENT, nullptr, 0, localeName.constData(), nullptr, &status), &unum_close);
    if (U_FAILURE(status) || !format) {
        // Scaled by hand here: 0.426 becomes 42.6 and gives 43%.
        return QString::number(qRound(fraction * 100)) + QLatin1Char('%');
    }
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, 0);
    UChar buffer[64];
    const int32_t length = unum_formatDouble(format.get(), fraction, buffer, 64, nullptr, &status);
    // Exactly 64 units still fit, because the explicit length below makes a terminator
    // unnecessary.
    if (U_FAILURE(status) || length < 0 || length > 64) {
        return QString::number(qRound(fraction * 100)) + QLatin1Char('%');
    }
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

} // namespace tessra::sync_windows
