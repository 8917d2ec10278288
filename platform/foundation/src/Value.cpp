#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <limits>

namespace tessra::foundation {

namespace {

const QString jsonErrorDomain = QStringLiteral("tessra.foundation.json");

// Strings inside collection descriptions stay bare only when they are plain
// words, as the platform prints them.
bool needsQuotes(const QString& text)
{
    if (text.isEmpty()) {
        return true;
    }
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'.' || c == u'$' || c == u'/' || c == u':';
        if (!plain) {
            return true;
        }
    }
    return false;
}

QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

QString indentation(int level)
{
    return QString(level * 4, u' ');
}

QString describe(const Value& value, int level, bool nested)
{
    switch (value.type()) {
    case Value::Type::Null:
        return nested ? QStringLiteral("\"<null>\"") : QStringLiteral("<null>");
    case Value::Type::String:
        return nested && needsQuotes(*value.asString()) ? quoted(*value.asString()) : *value.asString();
    case Value::Type::Number:
        return value.asNumber()->description();
    case Value::Type::Date:
        return value.asDate()->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    case Value::Type::Data: {
        const QByteArray& data = *value.asData();
        return QStringLiteral("{length = %1, bytes = 0x%2}").arg(data.size()).arg(QString::fromLatin1(data.toHex()));
    }
    case Value::Type::Array: {
        const Array& array = *value.asArray();
        if (array.isEmpty()) {
            return QStringLiteral("(\n%1)").arg(indentation(level));
        }
        QString out = QStringLiteral("(\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            out += indentation(level + 1) + describe(array.at(i), level + 1, true);
            out += i + 1 < array.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        return out + indentation(level) + u')';
    }
    case Value::Type::Dictionary: {
        QString out = QStringLiteral("{\n");
        for (const auto& [key, element] : *value.asDictionary()) {
            out += indentation(level + 1) + (needsQuotes(key) ? quoted(key) : key) + QStringLiteral(" = ")
                + describe(element, level + 1, true) + QStringLiteral(";\n");
        }
        return out + indentation(level) + u'}';
    }
    }
    return {};
}

Value fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return Value::null();
    case QJsonValue::Bool:
        return Value::boolean(json.toBool());
    case QJsonValue::Double: {
        const QVariant variant = json.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            return Value::integer(variant.toLongLong());
        }
        return Value::real(json.toDouble());
    }
    case QJsonValue::String:
        return Value(json.toString());
    case QJsonValue::Array: {
        const QJsonArray array = json.toArray();
        std::vector<Value> elements;
        elements.reserve(static_cast<std::size_t>(array.size()));
        for (const QJsonValue& element : array) {
            elements.push_back(fromJson(element));
        }
        return Value(Array(std::move(elements)));
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        Dictionary::Storage entries;
        for (auto it = object.begin(); it != object.end(); ++it) {
            entries.emplace(it.key(), fromJson(it.value()));
        }
        return Value(Dictionary(std::move(entries)));
    }
    }
    return Value::null();
}

QJsonValue toJsonValue(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QJsonValue(QJsonValue::Null);
    case Value::Type::String:
        return *value.asString();
    case Value::Type::Number: {
        const Number& number = *value.asNumber();
        if (number.isBoolean()) {
            return number.toBool();
        }
        if (number.isInteger()) {
            return number.toInt64();
        }
        return std::isfinite(number.toDouble()) ? QJsonValue(number.toDouble()) : QJsonValue(QJsonValue::Null);
    }
    case Value::Type::Date:
        return value.asDate()->toUTC().toString(Qt::ISODateWithMs);
    case Value::Type::Data:
        return QString::fromLatin1(value.asData()->toBase64());
    case Value::Type::Array: {
        QJsonArray array;
        for (const Value& element : *value.asArray()) {
            array.append(toJsonValue(element));
        }
        return array;
    }
    case Value::Type::Dictionary: {
        QJsonObject object;
        for (const auto& [key, element] : *value.asDictionary()) {
            object.insert(key, toJsonValue(element));
        }
        return object;
    }
    }
    return QJsonValue(QJsonValue::Null);
}

// The offset of a "\u" escape of a surrogate that has no partner, or -1.
// Runs on text the parser accepted, where every backslash is inside a string
// and starts a well-formed escape.
qsizetype loneSurrogateEscape(const QByteArray& text)
{
    const auto unitAt = [&text](qsizetype at) -> int {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
            return -1;
        }
        bool ok = false;
        const int unit = text.mid(at + 2, 4).toInt(&ok, 16);
        return ok ? unit : -1;
    };
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            continue;
        }
        const int unit = unitAt(at);
        if (unit < 0) {
            ++at; // a one-letter escape, a doubled backslash among them
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return at;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = unitAt(at + 6);
            if (next < 0xDC00 || next > 0xDFFF) {
                return at;
            }
            at += 6;
        }
        at += 5;
    }
    return -1;
}

} // namespace

qint64 Number::toInt64() const
{
    if (kind_ != Kind::Real) {
        return integer_;
    }
    if (std::isnan(real_)) {
        return 0;
    }
    if (real_ >= 9223372036854775807.0) {
        return std::numeric_limits<qint64>::max();
    }
    if (real_ <= -9223372036854775808.0) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(real_);
}

QString Number::description() const
{
    if (kind_ != Kind::Real) {
        return QString::number(integer_);
    }
    if (std::isnan(real_)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(real_)) {
        return real_ > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    }
    return QString::number(real_, 'g', QLocale::FloatingPointShortest);
}

bool Number::operator==(const Number& other) const
{
    if (isInteger() && other.isInteger()) {
        return integer_ == other.integer_;
    }
    return toDouble() == other.toDouble();
}

Array::Array()
    : elements_(std::make_shared<const std::vector<Value>>())
{
}
Array::Array(std::vector<Value> elements)
    : elements_(std::make_shared<const std::vector<Value>>(std::move(elements)))
{
}
Array::Array(std::initializer_list<Value> elements)
    : elements_(std::make_shared<const std::vector<Value>>(elements))
{
}

qsizetype Array::size() const
{
    return static_cast<qsizetype>(elements_->size());
}
const Value& Array::at(qsizetype index) const
{
    return (*elements_)[static_cast<std::size_t>(index)];
}
Array::const_iterator Array::begin() const
{
    return elements_->begin();
}
Array::const_iterator Array::end() const
{
    return elements_->end();
}
bool Array::operator==(const Array& other) const
{
    return *elements_ == *other.elements_;
}

Dictionary::Dictionary()
    : entries_(std::make_shared<const Storage>())
{
}
Dictionary::Dictionary(Storage entries)
    : entries_(std::make_shared<const Storage>(std::move(entries)))
{
}
Dictionary::Dictionary(std::initializer_list<std::pair<const QString, Value>> entries)
    : entries_(std::make_shared<const Storage>(entries))
{
}

qsizetype Dictionary::size() const
{
    return static_cast<qsizetype>(entries_->size());
}
bool Dictionary::contains(const QString& key) const
{
    return entries_->count(key) != 0;
}

const Value* Dictionary::find(const QString& key) const
{
    const auto it = entries_->find(key);
    return it == entries_->end() ? nullptr : &it->second;
}

std::optional<Value> Dictionary::value(const QString& key) const
{
    const Value* found = find(key);
    return found ? std::optional<Value>(*found) : std::nullopt;
}

QStringList Dictionary::keys() const
{
    QStringList keys;
    keys.reserve(size());
    for (const auto& entry : *entries_) {
        keys.append(entry.first);
    }
    return keys;
}

Dictionary::const_iterator Dictionary::begin() const
{
    return entries_->begin();
}
Dictionary::const_iterator Dictionary::end() const
{
    return entries_->end();
}

Dictionary Dictionary::inserting(const QString& key, Value value) const
{
    Storage copy = *entries_;
    copy.insert_or_assign(key, std::move(value));
    return Dictionary(std::move(copy));
}

bool Dictionary::operator==(const Dictionary& other) const
{
    return *entries_ == *other.entries_;
}

QString Value::className(Type type)
{
    switch (type) {
    case Type::Null:
        return QStringLiteral("NSNull");
    case Type::String:
        return QStringLiteral("NSString");
    case Type::Number:
        return QStringLiteral("NSNumber");
    case Type::Date:
        return QStringLiteral("NSDate");
    case Type::Data:
        return QStringLiteral("NSData");
    case Type::Array:
        return QStringLiteral("NSArray");
    case Type::Dictionary:
        return QStringLiteral("NSDictionary");
    }
    return {};
}

QString Value::description() const
{
    return describe(*this, 0, false);
}

Result<Value> parseJson(const QByteArray& text)
{
    // QJsonDocument only takes objects and arrays; wrapping the text in an
    // array lets bare scalars through, and anything that is not exactly one
    // value fails as garbage or as a second element.
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const int offset = std::max(0, parseError.offset - 1);
        return Error::withDescription(jsonErrorDomain, parseError.error,
            QStringLiteral("Malformed JSON at offset %1: %2").arg(offset).arg(parseError.errorString()));
    }
    if (const qsizetype at = loneSurrogateEscape(text); at >= 0) {
        return Error::withDescription(jsonErrorDomain, QJsonParseError::IllegalEscapeSequence,
            QStringLiteral("Malformed JSON at offset %1: a lone surrogate escape").arg(at));
    }
    const QJsonArray wrapper = document.array();
    if (wrapper.size() != 1) {
        return Error::withDescription(jsonErrorDomain, QJsonParseError::GarbageAtEnd,
            wrapper.isEmpty() ? QStringLiteral("Empty JSON text")
                              : QStringLiteral("JSON text holds more than one value"));
    }
    return fromJson(wrapper.first());
}

QByteArray toJson(const Value& value, bool indented)
{
    QJsonArray wrapper;
    wrapper.append(toJsonValue(value));
    const QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    // Strip the wrapping brackets so scalars come out as fragments.
    QByteArray inner = text.mid(1, text.size() - 2);
    if (indented && (value.isArray() || value.isDictionary())) {
        const QJsonValue json = toJsonValue(value);
        inner = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented)
                               : QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    }
    return inner;
}

} // namespace tessra::foundation
