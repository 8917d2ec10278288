/*
 * Turns optional values into the text used by the records' descriptions. Dates, arrays and
 * dictionaries are wrapped in a foundation Value first, so that they print in its format.
 */
#include "Describe.h"

namespace tessra::classic_records::detail {

// Leaves the brace open; the caller appends the fields and the closing "}>".
QString opening(const char* className, const void* address)
{
    return QStringLiteral("<%1 %2:{").arg(QLatin1String(className), QString::asprintf("%p", address));
}

// A present text is returned as it is, without quotes, so an empty one prints as nothing and
// differs from "(null)".
QString describe(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("(null)");
}

QString describe(const std::optional<foundation::Number>& number)
{
    return number ? number->description() : QStringLiteral("(null)");
}

QString describe(const std::optional<QDateTime>& date)
{
    return date ? foundation::Value(*date).description() : QStringLiteral("(null)");
}

QString describe(const std::optional<foundation::Array>& array)
{
    return array ? foundation::Value(*array).description() : QStringLiteral("(null)");
}

QString describe(const std::optional<foundation::Dictionary>& dictionary)
{
    return dictionary ? foundation::Value(*dictionary).description() : QStringLiteral("(null)");
}

} // namespace tessra::classic_records::detail
