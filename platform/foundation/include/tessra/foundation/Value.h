#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tessra::foundation {

class Value;
class Error;
template <class T> class Result;

// A number as decoded from JSON or an archive. A JSON boolean is a number too
// (true is 1), but it remembers where it came from: callers that print flags
// ask isBoolean(), and description() prints it as the platform does ("1"/"0").
class Number {
public:
    static Number integer(qint64 value) { return Number(Kind::Integer, value, 0.0); }
    static Number real(double value) { return Number(Kind::Real, 0, value); }
    static Number boolean(bool value) { return Number(Kind::Boolean, value ? 1 : 0, 0.0); }

    bool isBoolean() const { return kind_ == Kind::Boolean; }
    bool isInteger() const { return kind_ != Kind::Real; }
    bool isReal() const { return kind_ == Kind::Real; }

    // Conversions as the platform's number class makes them: a real truncates
    // towards zero (saturating), and any non-zero value is true.
    qint64 toInt64() const;
    double toDouble() const { return kind_ == Kind::Real ? real_ : static_cast<double>(integer_); }
    bool toBool() const { return kind_ == Kind::Real ? real_ != 0.0 : integer_ != 0; }

    QString description() const;

    // Numeric equality: 1, 1.0 and true are equal.
    bool operator==(const Number& other) const;

private:
    enum class Kind { Integer, Real, Boolean };
    Number(Kind kind, qint64 integer, double real)
        : kind_(kind)
        , integer_(integer)
        , real_(real)
    {
    }

    Kind kind_;
    qint64 integer_;
    double real_;
};

// An ordered, immutable list of values. Copies share the same immutable
// storage, so a copy can never change under its holder.
class Array {
public:
    using const_iterator = std::vector<Value>::const_iterator;

    Array();
    Array(std::vector<Value> elements);
    Array(std::initializer_list<Value> elements);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // Precondition: 0 <= index < size().
    const Value& at(qsizetype index) const;
    const_iterator begin() const;
    const_iterator end() const;

    bool operator==(const Array& other) const;

private:
    std::shared_ptr<const std::vector<Value>> elements_;
};

// An immutable dictionary with string keys, kept in key order. A key mapped
// to the null marker is present; a missing key is not.
class Dictionary {
public:
    using Storage = std::map<QString, Value>;
    using const_iterator = Storage::const_iterator;

    Dictionary();
    Dictionary(Storage entries);
    Dictionary(std::initializer_list<std::pair<const QString, Value>> entries);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    bool contains(const QString& key) const;
    // The value under `key`, or nullptr when the key is missing.
    const Value* find(const QString& key) const;
    std::optional<Value> value(const QString& key) const;
    QStringList keys() const;
    const_iterator begin() const;
    const_iterator end() const;

    // A new dictionary with `key` set; this one is unchanged.
    Dictionary inserting(const QString& key, Value value) const;

    bool operator==(const Dictionary& other) const;

private:
    std::shared_ptr<const Storage> entries_;
};

// One decoded object: the null marker, a string, a number, a date, data, an
// array or a dictionary. Immutable once built. A default-constructed value is
// the null marker (JSON null), which is not the same as a missing value:
// missing is std::nullopt wherever a value may be absent.
//
// className() names the kind with the platform's public class name, one name
// per kind: "NSNull", "NSString", "NSNumber" (booleans included), "NSDate",
// "NSData", "NSArray", "NSDictionary". "Unexpected class" warnings use it.
class Value {
public:
    enum class Type { Null, String, Number, Date, Data, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(QString string)
        : storage_(std::move(string))
    {
    }
    Value(const char* utf8)
        : storage_(QString::fromUtf8(utf8))
    {
    }
    Value(Number number)
        : storage_(number)
    {
    }
    // The date is kept in UTC.
    Value(const QDateTime& date)
        : storage_(date.toUTC())
    {
    }
    Value(QByteArray data)
        : storage_(std::move(data))
    {
    }
    Value(Array array)
        : storage_(std::move(array))
    {
    }
    Value(Dictionary dictionary)
        : storage_(std::move(dictionary))
    {
    }

    static Value null() { return Value(); }
    static Value boolean(bool value) { return Value(Number::boolean(value)); }
    static Value integer(qint64 value) { return Value(Number::integer(value)); }
    static Value real(double value) { return Value(Number::real(value)); }

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    bool isNumber() const { return type() == Type::Number; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // The payload when the value has that type, nullptr otherwise.
    const QString* asString() const { return std::get_if<QString>(&storage_); }
    const Number* asNumber() const { return std::get_if<Number>(&storage_); }
    const QDateTime* asDate() const { return std::get_if<QDateTime>(&storage_); }
    const QByteArray* asData() const { return std::get_if<QByteArray>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }

    QString className() const { return className(type()); }
    static QString className(Type type);

    // The platform's description: strings as they are, numbers in decimal
    // (booleans "1"/"0"), "<null>", dates as "2001-01-01 00:00:00 +0000",
    // data as "{length = 2, bytes = 0x0102}", arrays as "(\n    a,\n    b\n)"
    // and dictionaries as "{\n    key = value;\n}", strings inside
    // collections quoted when they are not plain words.
    QString description() const;

    bool operator==(const Value& other) const { return storage_ == other.storage_; }

private:
    std::variant<std::monostate, QString, Number, QDateTime, QByteArray, Array, Dictionary> storage_;
};

// Parses a JSON text. A bare scalar ("1", "\"text\"", "true", "null") is a
// valid text too. Integers that fit in 64 bits stay integers.
Result<Value> parseJson(const QByteArray& text);

// How a string value that is not UTF-8 is read: it fails the whole text, or
// it becomes data (its bytes), so that only the record that wants text there
// is refused. Keys that are not UTF-8 always fail the text.
enum class InvalidUtf8 { failsText, becomesData };
Result<Value> parseJson(const QByteArray& text, InvalidUtf8 invalidUtf8);

// Writes JSON text. Dates become ISO 8601 strings with milliseconds and "Z",
// data becomes Base64 strings, and non-finite reals become null: JSON has no
// such types, so those do not read back as the same value.
QByteArray toJson(const Value& value, bool indented = false);

} // namespace tessra::foundation
