/*
 * Turns decoded JSON values into optional typed values, and date texts into UTC instants and back.
 * The typed readers go through valueFromObject, which alone decides between a value, silent
 * absence and absence with a warning; dates pass the string reader first and then the shared
 * formatter. Truth values bypass that path and read the number directly, so they log nothing. The
 * state kept here is the pattern and the formatter, both built on first use and constant
 * afterwards.
 */
#include "tessra/values/QRVValueTransformer.h"

#include "RecordsLog.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace tessra::values {

using foundation::Value;

namespace {

bool isNullObject(const Value* object)
{
    return object == nullptr || object->isNull();
}

int digits(QStringView text)
{
    return text.toInt();
}

} // namespace

// The pattern fixes the shape, QDate and QTime check the ranges, and the offset is checked
// separately; a failure at any step gives absent. For example, 2024-05-01T22:00:00.000-03:30 has
// an offset of -12600 seconds and becomes 01:30 UTC on 2 May.
std::optional<QDateTime> ISO8601DateFormatter::dateFromString(QStringView text) const
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{1,9})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = pattern.match(text.toString());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(digits(match.capturedView(1)), digits(match.capturedView(2)), digits(match.capturedView(3)));
    // Digits past the third are cut, not rounded, and a short fraction is padded on the right: .5
    // is 500 ms, .123456 is 123 ms.
    QString fraction = match.captured(7).left(3);
    while (fraction.size() < 3) {
        fraction += QLatin1Char('0');
    }
    const QTime time(
        digits(match.capturedView(4)), digits(match.capturedView(5)), digits(match.capturedView(6)), fraction.toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    // Without the Z of group 8, groups 9 to 11 hold the sign, the hours and the minutes.
    if (match.capturedView(8).isEmpty()) {
        const int hours = digits(match.capturedView(10));
        const int minutes = digits(match.capturedView(11));
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.capturedView(9) == QLatin1String("-")) {
            offsetSeconds = -offsetSeconds;
        }
    }
    const QTimeZone zone(offsetSeconds);
    // QTimeZone takes a narrower range than the check above, so an offset such as +23:00 ends
    // here.
    if (!zone.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, zone).toUTC();
}

QString ISO8601DateFormatter::stringFromDate(const QDateTime& date) const
{
    // The format names no zone, so the conversion to UTC has to come first for the appended Z to
    // be true.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<Value> QRVValueTransformer::valueFromObject(const Value* object, Value::Type expectedType)
{
    if (isNullObject(object)) {
        return std::nullopt;
    }
    if (object->type() == expectedType) {
        return *object;
    }
    TESSRA_LOG_WARNING(recordsLogger(), "valueFromObject:class:",
        QStringLiteral("**Warning** [%1] unexpected class: %2 (expected class: %3) | %4")
            .arg(QStringLiteral("QRVValueTransformer"), object->className(), Value::className(expectedType),
                object->description()));
    return std::nullopt;
}

std::optional<foundation::Dictionary> QRVValueTransformer::dictionaryFromObject(const Value* object)
{
    const std::optional<Value> value = valueFromObject(object, Value::Type::Dictionary);
    // The dereference relies on valueFromObject letting through only a value of the requested
    // type; the readers below do the same.
    return value ? std::optional(*value->asDictionary()) : std::nullopt;
}

std::optional<foundation::Array> QRVValueTransformer::arrayFromObject(const Value* object)
{
    const std::optional<Value> value = valueFromObject(object, Value::Type::Array);
    return value ? std::optional(*value->asArray()) : std::nullopt;
}

std::optional<QString> QRVValueTransformer::stringFromObject(const Value* object)
{
    const std::optional<Value> value = valueFromObject(object, Value::Type::String);
    return value ? std::optional(*value->asString()) : std::nullopt;
}

std::optional<foundation::Number> QRVValueTransformer::numberFromObject(const Value* object)
{
    const std::optional<Value> value = valueFromObject(object, Value::Type::Number);
    return value ? std::optional(*value->asNumber()) : std::nullopt;
}

std::optional<QDateTime> QRVValueTransformer::dateFromObject(const Value* object)
{
    const std::optional<QString> text = stringFromObject(object);
    if (!text) {
        return std::nullopt;
    }
    return iso8601DateFormatter().dateFromString(*text);
}

bool QRVValueTransformer::boolFromObject(const Value* object)
{
    if (object == nullptr) {
        return false;
    }
    // A JSON null needs no check of its own, since asNumber gives a null pointer for it.
    const foundation::Number* number = object->asNumber();
    return number != nullptr && number->toBool();
}

const ISO8601DateFormatter& QRVValueTransformer::iso8601DateFormatter()
{
    static const ISO8601DateFormatter formatter;
    return formatter;
}

} // namespace tessra::values
