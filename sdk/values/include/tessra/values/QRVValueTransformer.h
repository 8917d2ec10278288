#pragma once

#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace tessra::values {

// The service's date-time texts: "2024-05-01T12:30:45.123Z" or with a signed
// offset "+09:00". Fractional seconds and a zone are required; anything else
// does not parse. Stateless, so the shared instance serves every thread.
class ISO8601DateFormatter {
public:
    // The instant in UTC (millisecond precision), or absent.
    std::optional<QDateTime> dateFromString(QStringView text) const;
    // "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC.
    QString stringFromDate(const QDateTime& date) const;
};

// Coerces one decoded JSON value into the type a record field expects. The
// object is nullptr when the key is missing. A missing or null object gives
// absent silently; an object of another type gives absent and one warning
// "**Warning** [QRVValueTransformer] unexpected class: <class> (expected
// class: <class>) | <description>". Any thread.
class QRVValueTransformer {
public:
    static std::optional<foundation::Value> valueFromObject(
        const foundation::Value* object, foundation::Value::Type expectedType);

    static std::optional<foundation::Dictionary> dictionaryFromObject(const foundation::Value* object);
    static std::optional<foundation::Array> arrayFromObject(const foundation::Value* object);
    static std::optional<QString> stringFromObject(const foundation::Value* object);
    // Booleans are numbers too.
    static std::optional<foundation::Number> numberFromObject(const foundation::Value* object);
    // A string parsed by the shared formatter; a text that does not parse is
    // absent without a warning, a non-string warns as stringFromObject does.
    static std::optional<QDateTime> dateFromObject(const foundation::Value* object);
    // A number's truth; false for anything else, never a warning.
    static bool boolFromObject(const foundation::Value* object);

    static const ISO8601DateFormatter& iso8601DateFormatter();
};

} // namespace tessra::values
