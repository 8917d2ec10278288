#include "tessra/appkit/Fonts.h"

#include <QFontMetricsF>

namespace tessra::appkit {

std::optional<QFont> monospacedDigitFont(const QFont& font)
{
    // Qt 6.4 cannot switch on the tabular-figures feature; a font whose digits
    // already share one advance is the answer, any other has none to give.
    const QFontMetricsF metrics(font);
    const double advance = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), advance)) {
            return std::nullopt;
        }
    }
    return font;
}

} // namespace tessra::appkit
