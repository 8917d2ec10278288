#pragma once

#include <tessra/foundation/Value.h>

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// The metadata records of items: property definitions, values, and the
// parameters of a metadata change.
namespace tessra::classic_records {

// The outcome of checking one value against its property's type.
struct QRVPropertyValidationResult {
    bool isValid = false;
    QString propertyName;
    QString propertyValue;
    QString localizedFailureReason;

    static QRVPropertyValidationResult validResult() { return { true, {}, {}, {} }; }
    static QRVPropertyValidationResult invalidResult() { return { false, {}, {}, {} }; }
};

// One property defined on a project.
struct QRVItemPropertyType {
    std::optional<foundation::Number> identifier;
    std::optional<foundation::Number> volumeID;
    std::optional<QString> type; // "string", "integer", "date" or "text"
    std::optional<QString> name;

    static QRVItemPropertyType fromDictionary(const std::optional<foundation::Dictionary>& dictionary);

    // 0 string, 1 integer, 2 date, 3 text, 255 any other type.
    unsigned typeID() const;
    QString description() const;

    // By type: a string holds at most 50 UTF-16 units, a text 500, both only
    // characters of the Basic Multilingual Plane; an integer at most 9 digits;
    // a date anything. A value of any other type is invalid, without a reason.
    QRVPropertyValidationResult validateWithValue(const QString& value) const;
    QRVPropertyValidationResult validateStringTypeWithValue(const QString& value, unsigned limit) const;
    // The leading integer (blanks, a sign, digits; none reads 0), clamped to
    // 32 bits, must stay below 10^9 in magnitude. `limit` is not used: the
    // digits allowed are 9.
    QRVPropertyValidationResult validateIntegerTypeWithValue(const QString& value, unsigned limit) const;
};

// The leading integer of `text` as a 32-bit number: blanks skipped, an
// optional sign, then digits; beyond the range the nearest bound; no digits 0.
qint32 leadingInt32(QStringView text);

// One metadata change to send: type 0 creates the value (POST), 1 updates it
// (PUT), 2 deletes it (DELETE).
struct QRVPropertyValueRequestParameter {
    enum Type : unsigned { post = 0, put = 1, remove = 2 };

    unsigned type = post;
    foundation::Dictionary parameters;

    // The request that turns the item's current value of the property into
    // the edited text (empty: no value): update, delete, create, or none
    // when neither is there. The edited text is sent as it stands.
    static std::optional<QRVPropertyValueRequestParameter> requestParameterWithType(
        const QRVItemPropertyType& property, const std::optional<struct QRVItemPropertyValue>& currentValue,
        const QString& newValue);

    static QRVPropertyValueRequestParameter typePostWithParameters(foundation::Dictionary parameters);
    static QRVPropertyValueRequestParameter typePutWithParameters(foundation::Dictionary parameters);
    static QRVPropertyValueRequestParameter typeDeleteWithParameters(foundation::Dictionary parameters);

    QString description() const;
};

// One value of one property of one item.
struct QRVItemPropertyValue {
    std::optional<foundation::Number> identifier;
    std::optional<foundation::Number> propertyID;
    std::optional<QString> fid;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> dateValue; // the service's "yyyy-MM-dd" text
    std::optional<QString> stringValue;
    std::optional<foundation::Number> integerValue;
    std::optional<QString> textValue;

    static QRVItemPropertyValue fromDictionary(const std::optional<foundation::Dictionary>& dictionary);

    // dateValue as a day ("yyyy-MM-dd"); none when absent or unparsable.
    std::optional<QDate> date() const;

    // Compares the first present of the string, integer, date and text values
    // with the parameter's entry of that kind: texts exactly, the integer as a
    // 64-bit value of a number or decimal text, dates as days (the service's
    // "yyyy-MM-dd" and the editors' "yyyy/MM/dd" both read). A missing entry
    // is unequal.
    bool isEqualToPropertyValueRequestParameter(const QRVPropertyValueRequestParameter& parameter) const;
    QString description() const;
};

// Whether an edited tag may be saved, and why not.
struct QRVTagValidationResult {
    bool isValid = false;
    QString localizedFailureReason;

    static QRVTagValidationResult validResult() { return { true, {} }; }
    static QRVTagValidationResult invalidResult() { return { false, {} }; }
};

// A day written "yyyy-MM-dd" or "yyyy/MM/dd"; none for any other text.
std::optional<QDate> propertyDay(const QString& text);

} // namespace tessra::classic_records
