/*
 * Validates text entered for an item's property, turns an edit into a request parameter, and tells
 * whether a stored value already matches such a parameter. Validation picks its check by typeID().
 * An edit becomes a post, put or delete, with the new text under a key made from the type name,
 * such as "string_value". The comparison reads the same keys back, so the type names, these keys
 * and the fields of QRVItemPropertyValue have to stay in step.
 */
#include "tessra/classic_records/QRVItemProperty.h"

#include "Describe.h"
#include <tessra/values/QRVValueTransformer.h>

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using foundation::Value;
using T = values::QRVValueTransformer;

namespace {

// Accepts text alone: a number under the key gives nullopt, just like a missing entry.
std::optional<QString> stringEntry(const Dictionary& parameters, const char* key)
{
    const Value* value = parameters.find(QString::fromLatin1(key));
    return value && value->isString() ? std::optional(*value->asString()) : std::nullopt;
}

// A number, or a decimal text; none for a missing entry. Other values read 0.
std::optional<qint64> integerEntry(const Dictionary& parameters, const char* key)
{
    const Value* value = parameters.find(QString::fromLatin1(key));
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const foundation::Number* number = value->asNumber()) {
        return number->toInt64();
    }
    // Spaces around the number are allowed, but the rest has to be a number as a whole. " 12 "
    // gives 12, while "12a" and an empty text give 0, which toLongLong() returns on failure.
    if (const QString* text = value->asString()) {
        return text->trimmed().toLongLong();
    }
    return 0;
}

// Takes the dictionary by value so that the three factories can move theirs through without a
// copy.
QRVPropertyValueRequestParameter parameterOfType(unsigned type, Dictionary parameters)
{
    QRVPropertyValueRequestParameter parameter;
    parameter.type = type;
    parameter.parameters = std::move(parameters);
    return parameter;
}

} // namespace

QRVItemPropertyType QRVItemPropertyType::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVItemPropertyType property;
    if (!dictionary) {
        return property;
    }
    property.identifier = T::numberFromObject(dictionary->find(QStringLiteral("id")));
    property.volumeID = T::numberFromObject(dictionary->find(QStringLiteral("volume_id")));
    // Stored as it came, known or not; an unknown type shows up only when typeID() is asked.
    property.type = T::stringFromObject(dictionary->find(QStringLiteral("type")));
    property.name = T::stringFromObject(dictionary->find(QStringLiteral("name")));
    return property;
}

// The switch in validateWithValue() uses these codes, so both have to change together. An unset or
// unknown type gives 255, which that switch turns into an invalid result.
unsigned QRVItemPropertyType::typeID() const
{
    if (type == QStringLiteral("string")) {
        return 0;
    }
    if (type == QStringLiteral("integer")) {
        return 1;
    }
    if (type == QStringLiteral("date")) {
        return 2;
    }
    if (type == QStringLiteral("text")) {
        return 3;
    }
    return 255;
}

// Reads the number at the start and ignores what follows: " -42px" gives -42. Text with no digits
// there gives 0, with no error signal, and values outside 32 bits are clamped instead of wrapping.
qint32 leadingInt32(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace()) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        negative = text[at] == u'-';
        ++at;
    }
    // Read in 64 bits, stopping once past the 32-bit range: the magnitude of
    // the 32-bit minimum does not fit in 32 bits.
    constexpr qint64 beyond = qint64(std::numeric_limits<qint32>::max()) + 2;
    qint64 magnitude = 0;
    // beyond is 2147483649, so 2147483648 is still read exactly and its negative is the 32-bit
    // minimum. "99999999999" stops after ten digits at 9999999999. The last step starts below
    // beyond, so magnitude stays under 22 billion and cannot overflow, however long the text is.
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9' && magnitude < beyond; ++at) {
        magnitude = magnitude * 10 + (text[at].unicode() - u'0');
    }
    const qint64 value = negative ? -magnitude : magnitude;
    // Continuing that example, 9999999999 becomes 2147483647, and with a minus sign -2147483648.
    return static_cast<qint32>(std::clamp<qint64>(
        value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

QRVPropertyValidationResult QRVItemPropertyType::validateWithValue(const QString& value) const
{
    // "string" and "text" share one check and differ only in the limit, 50 or 500. A date is
    // accepted at this point whatever the text is.
    switch (typeID()) {
    case 0:
        return validateStringTypeWithValue(value, 50);
    case 1:
        return validateIntegerTypeWithValue(value, 9);
    case 2:
        return QRVPropertyValidationResult::validResult();
    case 3:
        return validateStringTypeWithValue(value, 500);
    default:
        return QRVPropertyValidationResult::invalidResult();
    }
}

QRVPropertyValidationResult QRVItemPropertyType::validateStringTypeWithValue(const QString& value, unsigned limit) const
{
    namespace L = classic_texts::LocalizedStrings;
    QRVPropertyValidationResult result;
    result.propertyName = name.value_or(QString());
    result.propertyValue = value;
    // Characters are checked before the length, so a value with both problems reports the
    // characters. isValid is not assigned on this path and keeps the default of the result type.
    if (const std::optional<QStringList> pairs = classic_util::surrogatePairs(value)) {
        result.localizedFailureReason
            = L::metadataAlertPropertyInvalidChar(result.propertyName, pairs->join(QLatin1Char(',')));
        return result;
    }
    // The limit itself is allowed: with 50, a size of 50 passes and 51 fails. size() counts UTF-16
    // code units.
    result.isValid = static_cast<quint64>(value.size()) <= limit;
    if (!result.isValid) {
        result.localizedFailureReason = L::metadataAlertPropertyInvalidLength(result.propertyName, limit);
    }
    return result;
}

QRVPropertyValidationResult QRVItemPropertyType::validateIntegerTypeWithValue(const QString& value, unsigned) const
{
    namespace L = classic_texts::LocalizedStrings;
    constexpr int digits = 9;
    QRVPropertyValidationResult result;
    result.propertyName = name.value_or(QString());
    result.propertyValue = value;
    // The digits are limited through the value: 999999999 passes and 1000000000 fails, while
    // leading zeros do not count. Because leadingInt32() clamps, a longer number stays large and
    // fails instead of wrapping into the range. The widening to qint64 is needed since the
    // magnitude of the 32-bit minimum has no 32-bit form.
    result.isValid = std::abs(qint64(leadingInt32(value))) < 1000000000;
    if (!result.isValid) {
        result.localizedFailureReason = L::metadataAlertPropertyInvalidLengthDigit(result.propertyName, digits);
    }
    return result;
}

QString QRVItemPropertyType::description() const
{
    return detail::opening("QRVItemPropertyType", this)
        + QStringLiteral("id=%1; volumeID=%2; type=%3; name=%4; }>")
              .arg(describe(identifier), describe(volumeID), describe(type), describe(name));
}

// Tries hyphens first, then slashes, with the same order of year, month and day. Month and day
// need two digits. A day that does not exist in the calendar is refused, because
// QDate::fromString() then returns an invalid date.
std::optional<QDate> propertyDay(const QString& text)
{
    for (const char* format : { "yyyy-MM-dd", "yyyy/MM/dd" }) {
        const QDate day = QDate::fromString(text, QString::fromLatin1(format));
        if (day.isValid()) {
            return day;
        }
    }
    return std::nullopt;
}

// Two questions choose the request: is there a current value, and is the new text non-empty? Both
// give a put, a current value alone a delete, new text alone a post, and neither gives nullopt
// because there is nothing to send.
std::optional<QRVPropertyValueRequestParameter> QRVPropertyValueRequestParameter::requestParameterWithType(
    const QRVItemPropertyType& property, const std::optional<QRVItemPropertyValue>& currentValue,
    const QString& newValue)
{
    // An unset field is sent as a default Value instead of being left out, so the keys of a
    // request do not depend on which fields are set.
    const auto optional = [](const auto& value) { return value ? Value(*value) : Value(); };
    // The type "integer" gives "integer_value". The new value goes in as text whatever the type,
    // which is why integerEntry() reads text as well as numbers.
    const QString key = property.type.value_or(QString()) + QStringLiteral("_value");
    const Value name = optional(property.name);
    const bool edited = !newValue.isEmpty();
    if (currentValue && edited) {
        return typePutWithParameters(Dictionary {
            { key, newValue }, { QStringLiteral("id"), optional(currentValue->identifier) }, { QStringLiteral("name"), name } });
    }
    // Reached with an empty new text only: clearing the text deletes the stored value, so no value
    // key is sent.
    if (currentValue) {
        return typeDeleteWithParameters(
            Dictionary { { QStringLiteral("id"), optional(currentValue->identifier) }, { QStringLiteral("name"), name } });
    }
    // A new value has no identifier yet, so "property_id" says which property it belongs to.
    // QRVItem uses the absence of "id" to match such a parameter with a value that has no
    // identifier.
    if (edited) {
        return typePostWithParameters(Dictionary { { key, newValue },
            { QStringLiteral("property_id"), optional(property.identifier) }, { QStringLiteral("name"), name } });
    }
    return std::nullopt;
}

// Reads the hyphen form only, unlike propertyDay(). A missing and an unreadable text both give
// nullopt, so the comparison below tests dateValue first to tell them apart.
std::optional<QDate> QRVItemPropertyValue::date() const
{
    if (!dateValue) {
        return std::nullopt;
    }
    const QDate day = QDate::fromString(*dateValue, QStringLiteral("yyyy-MM-dd"));
    return day.isValid() ? std::optional(day) : std::nullopt;
}

QRVPropertyValueRequestParameter QRVPropertyValueRequestParameter::typePostWithParameters(Dictionary parameters)
{
    return parameterOfType(post, std::move(parameters));
}

QRVPropertyValueRequestParameter QRVPropertyValueRequestParameter::typePutWithParameters(Dictionary parameters)
{
    return parameterOfType(put, std::move(parameters));
}

QRVPropertyValueRequestParameter QRVPropertyValueRequestParameter::typeDeleteWithParameters(Dictionary parameters)
{
    return parameterOfType(remove, std::move(parameters));
}

QString QRVPropertyValueRequestParameter::description() const
{
    // Wrapping the dictionary in a Value lets it be printed through Value::description().
    return detail::opening("QRVPropertyValueRequestParameter", this)
        + QStringLiteral("type=%1; parameters=%2; }>").arg(QString::number(type), Value(parameters).description());
}

// The four value fields are read independently of the property's type, and nothing here ensures
// that just one of them is set.
QRVItemPropertyValue QRVItemPropertyValue::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVItemPropertyValue value;
    if (!dictionary) {
        return value;
    }
    const auto find = [&](const char* key) { return dictionary->find(QString::fromLatin1(key)); };
    value.identifier = T::numberFromObject(find("id"));
    value.propertyID = T::numberFromObject(find("property_id"));
    value.fid = T::stringFromObject(find("fid"));
    value.createdAt = T::dateFromObject(find("created_at"));
    value.updatedAt = T::dateFromObject(find("updated_at"));
    value.dateValue = T::stringFromObject(find("date_value"));
    value.stringValue = T::stringFromObject(find("string_value"));
    value.integerValue = T::numberFromObject(find("integer_value"));
    value.textValue = T::stringFromObject(find("text_value"));
    return value;
}

// The first field that is set decides, in the order string, integer, date, text; later ones are
// not looked at. A delete made by requestParameterWithType() carries no value entry, so it never
// equals a stored value.
bool QRVItemPropertyValue::isEqualToPropertyValueRequestParameter(
    const QRVPropertyValueRequestParameter& parameter) const
{
    const Dictionary& parameters = parameter.parameters;
    if (stringValue) {
        return stringValue == stringEntry(parameters, "string_value");
    }
    if (integerValue) {
        // A missing entry is a cleared value, never the value 0.
        return integerValue->toInt64() == integerEntry(parameters, "integer_value");
    }
    if (dateValue) {
        // The service writes days with hyphens, the editors with slashes.
        const std::optional<QString> edited = stringEntry(parameters, "date_value");
        if (!edited) {
            return false;
        }
        // Comparing days instead of texts makes both spellings of a day equal. If the stored text
        // is not a readable day, the texts themselves are compared, so an unchanged value still
        // matches.
        const std::optional<QDate> day = date();
        return day ? day == propertyDay(*edited) : dateValue == edited;
    }
    // The test of textValue also covers a value with none of the four fields set, which gives
    // false; without it, two unset optionals would compare equal.
    return textValue && textValue == stringEntry(parameters, "text_value");
}

QString QRVItemPropertyValue::description() const
{
    return detail::opening("QRVItemPropertyValue", this)
        + QStringLiteral("id=%1; propertyID=%2; fid=%3; createdAt=%4; updatedAt=%5; dateValue=%6; stringValue=%7; "
                         "integerValue=%8; textValue=%9; }>")
              .arg(describe(identifier), describe(propertyID), describe(fid), describe(createdAt), describe(updatedAt),
                  describe(dateValue), describe(stringValue), describe(integerValue), describe(textValue));
}

} // namespace tessra::classic_records
