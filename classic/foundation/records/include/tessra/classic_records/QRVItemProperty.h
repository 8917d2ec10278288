#pragma once

#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>

// The metadata records of items: property definitions, values, and the
// parameters of a metadata change.
namespace tessra::classic_records {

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
};

// One metadata change to send: type 0 creates the value (POST), 1 updates it
// (PUT), 2 deletes it (DELETE).
struct QRVPropertyValueRequestParameter {
    enum Type : unsigned { post = 0, put = 1, remove = 2 };

    unsigned type = post;
    foundation::Dictionary parameters;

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

    // Compares the first present of the string, integer, date and text values
    // with the parameter's entry of that kind: texts exactly, the integer as a
    // 64-bit value of a number or decimal text (a missing entry reads 0).
    bool isEqualToPropertyValueRequestParameter(const QRVPropertyValueRequestParameter& parameter) const;
    QString description() const;
};

} // namespace tessra::classic_records
