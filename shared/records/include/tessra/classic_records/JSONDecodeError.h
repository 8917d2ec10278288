#pragma once

#include <tessra/foundation/Value.h>

#include <QString>

#include <exception>
#include <optional>

namespace tessra::classic_records {

// Thrown by typed dictionary getters when a JSON value does not have the
// expected shape (invalidFormat) or a key lacks a value of the expected type
// (missingValue, with what the dictionary holds there, absent when the key is
// missing).
class JSONDecodeError : public std::exception {
public:
    enum class Kind { invalidFormat, missingValue };

    static JSONDecodeError invalidFormat(foundation::Value json);
    static JSONDecodeError missingValue(QString key, std::optional<foundation::Value> actualValue);

    Kind kind() const { return kind_; }
    // invalidFormat: the value; missingValue: the value found under key().
    const std::optional<foundation::Value>& value() const { return value_; }
    const QString& key() const { return key_; }

    const char* what() const noexcept override { return what_.constData(); }

private:
    JSONDecodeError(Kind kind, QString key, std::optional<foundation::Value> value);

    Kind kind_;
    QString key_;
    std::optional<foundation::Value> value_;
    QByteArray what_;
};

} // namespace tessra::classic_records
