/*
 * Writes JSON text straight into a byte array, in the form Qt's compact writer gives. Each append
 * function for text and numbers makes room for the longest possible result, lets a cursor writer
 * fill it and cuts off what stayed unused. appendValue chooses the writer by the value's type and
 * hands objects to appendObject, which calls it back for every member, so nested objects are
 * written depth first into the same array. The cursor writers test no bounds: whoever calls them
 * directly must have made room by stringBound or integerBound. No state is kept between calls.
 */
#include "JsonText.h"

#include <QCborValue>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <cstring>

namespace tessra::testing::json {

namespace {

// Masks to the lowest four bits itself, so callers pass a shifted unit without cutting it down
// first.
char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

char* writeEscapedUnit(char* cursor, char16_t unit)
{
    *cursor++ = '\\';
    *cursor++ = 'u';
    *cursor++ = hexDigit(unit >> 12);
    *cursor++ = hexDigit(unit >> 8);
    *cursor++ = hexDigit(unit >> 4);
    *cursor++ = hexDigit(unit);
    return cursor;
}

char* writeTwo(char* cursor, char first, char second)
{
    *cursor++ = first;
    *cursor++ = second;
    return cursor;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xd800 && unit < 0xdc00; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xdc00 && unit < 0xe000; }

// Takes values from 0 to 99 and pads with a zero, so 7 gives "07". The cursor is a reference and
// moves on for the caller.
void appendTwoDigits(char*& cursor, int value)
{
    *cursor++ = char('0' + value / 10);
    *cursor++ = char('0' + value % 10);
}

// Makes room for at most `bound` bytes, lets `write` fill them from a cursor
// and keeps what it wrote.
template <typename Write>
void appendWithin(QByteArray& out, qsizetype bound, Write write)
{
    // The start is kept as an offset because resize may move the bytes; a pointer taken before it
    // could dangle.
    const qsizetype start = out.size();
    out.resize(start + bound);
    char* const begin = out.data() + start;
    // With 3 bytes in the array, a bound of 20 and a writer that advanced by 2, the array ends at
    // 5 bytes.
    out.truncate(start + (write(begin) - begin));
}

} // namespace

// An upper limit, not the length: "ab" is given 14 bytes and uses 4. A surrogate pair needs four
// bytes for its two units, so it stays below the limit too.
qsizetype stringBound(QStringView text)
{
    // Each unit takes at most six bytes (an escape), the quotes two.
    return 6 * text.size() + 2;
}

char* writeString(char* cursor, QStringView text)
{
    *cursor++ = '"';
    // A view need not end in a zero unit, so the loop runs to a computed end. Empty text gives
    // just the two quotes.
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    while (unit != end) {
        const char16_t current = *unit++;
        if (current >= 0x20 && current < 0x80 && current != u'"' && current != u'\\') {
            *cursor++ = char(current);
        } else if (current < 0x80) {
            switch (current) {
            case u'"': cursor = writeTwo(cursor, '\\', '"'); break;
            case u'\\': cursor = writeTwo(cursor, '\\', '\\'); break;
            case u'\b': cursor = writeTwo(cursor, '\\', 'b'); break;
            case u'\f': cursor = writeTwo(cursor, '\\', 'f'); break;
            case u'\n': cursor = writeTwo(cursor, '\\', 'n'); break;
            case u'\r': cursor = writeTwo(cursor, '\\', 'r'); break;
            case u'\t': cursor = writeTwo(cursor, '\\', 't'); break;
            default: cursor = writeEscapedUnit(cursor, current);
            }
        } else if (current < 0x800) {
            *cursor++ = char(0xc0 | (current >> 6));
            *cursor++ = char(0x80 | (current & 0x3f));
        } else if (isHighSurrogate(current) && unit != end && isLowSurrogate(*unit)) {
            // Takes the low half as well, so the loop goes on after the pair. For 0xd83d 0xde00
            // the sum is 0x10000 + 0xf400 + 0x200 = 0x1f600, written as f0 9f 98 80.
            const char32_t point = 0x10000 + ((char32_t(current) - 0xd800) << 10) + (char32_t(*unit++) - 0xdc00);
            *cursor++ = char(0xf0 | (point >> 18));
            *cursor++ = char(0x80 | ((point >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((point >> 6) & 0x3f));
            *cursor++ = char(0x80 | (point & 0x3f));
        } else if (isHighSurrogate(current) || isLowSurrogate(current)) {
            // Half a pair has no UTF-8 form: Qt writes its escape.
            cursor = writeEscapedUnit(cursor, current);
        } else {
            *cursor++ = char(0xe0 | (current >> 12));
            *cursor++ = char(0x80 | ((current >> 6) & 0x3f));
            *cursor++ = char(0x80 | (current & 0x3f));
        }
    }
    *cursor++ = '"';
    return cursor;
}

// Collects the digits from the last to the first at the end of a scratch array, then copies them
// behind the sign.
char* writeInteger(char* cursor, qint64 value)
{
    // The largest magnitude, 9223372036854775808, has 19 digits; with the sign that makes the 20
    // bytes of integerBound.
    char digits[20];
    char* digit = digits + sizeof digits;
    // Through the unsigned form, so that the lowest value negates too.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    // Tested at the end, so that zero still gives one digit.
    do {
        *--digit = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *cursor++ = '-';
    }
    const std::size_t length = std::size_t(digits + sizeof digits - digit);
    std::memcpy(cursor, digit, length);
    return cursor + length;
}

void appendString(QByteArray& out, QStringView text)
{
    appendWithin(out, stringBound(text), [&](char* cursor) { return writeString(cursor, text); });
}

void appendInteger(QByteArray& out, qint64 value)
{
    appendWithin(out, integerBound, [&](char* cursor) { return writeInteger(cursor, value); });
}

// Types written directly return from the switch; what breaks out of it, arrays and fractions among
// them, goes through Qt below.
void appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out.append("null", 4);
        return;
    case QJsonValue::Bool:
        value.toBool() ? out.append("true", 4) : out.append("false", 5);
        return;
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        return;
    case QJsonValue::Double:
        // A number stored as an integer is written as one; Qt writes some
        // whole doubles in exponent form.
        if (QCborValue::fromJsonValue(value).isInteger()) {
            appendInteger(out, value.toInteger());
            return;
        }
        break;
    default:
        break;
    }
    // Arrays and fractions as Qt writes them.
    const QByteArray inArray = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // Qt's text here is a one-element array, so the brackets are cut off: "[1.5]" gives "1.5".
    out.append(inArray.constData() + 1, inArray.size() - 2);
}

// Merges two sorted sequences in one pass: the object iterates in key order, and `raw` must be
// given in key order too. With the members "id" and "name" and a raw "item_collection", the order
// is id, item_collection, name. Raw values are copied as they stand, so they must be complete
// JSON.
void appendObject(QByteArray& out, const QJsonObject& object, const QList<RawMember>& raw)
{
    out.append('{');
    bool first = true;
    const auto separate = [&] {
        if (!first) {
            out.append(',');
        }
        first = false;
    };
    auto next = raw.begin();
    for (auto member = object.begin(); member != object.end(); ++member) {
        const QString key = member.key();
        for (; next != raw.end() && next->first < key; ++next) {
            separate();
            appendString(out, next->first);
            out.append(':');
            out.append(next->second);
        }
        separate();
        appendString(out, key);
        out.append(':');
        appendValue(out, member.value());
    }
    // What sorts after the object's last key, or the whole of `raw` when the object is empty.
    for (; next != raw.end(); ++next) {
        separate();
        appendString(out, next->first);
        out.append(':');
        out.append(next->second);
    }
    out.append('}');
}

void appendUtcTime(QByteArray& out, const QDateTime& time)
{
    if (!time.isValid()) {
        out.append("null", 4);
        return;
    }
    using namespace std::chrono;
    const sys_time<milliseconds> moment { milliseconds(time.toMSecsSinceEpoch()) };
    // floor rounds towards the past, so the time of day is not negative before 1970 either: -1 ms
    // falls on 1969-12-31 at 23:59:59.999.
    const sys_days day = floor<days>(moment);
    const year_month_day date { day };
    const int yearNumber = int(date.year());
    if (yearNumber < 1 || yearNumber > 9999) {
        // Qt's own form for the years that do not take four digits.
        appendString(out, time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
        return;
    }
    const hh_mm_ss<milliseconds> clock { moment - day };
    // Two quotes and the 24 characters of a time with a four-digit year; longer years have
    // returned above.
    char text[26];
    char* cursor = text;
    *cursor++ = '"';
    appendTwoDigits(cursor, yearNumber / 100);
    appendTwoDigits(cursor, yearNumber % 100);
    *cursor++ = '-';
    appendTwoDigits(cursor, int(unsigned(date.month())));
    *cursor++ = '-';
    appendTwoDigits(cursor, int(unsigned(date.day())));
    *cursor++ = 'T';
    appendTwoDigits(cursor, int(clock.hours().count()));
    *cursor++ = ':';
    appendTwoDigits(cursor, int(clock.minutes().count()));
    *cursor++ = ':';
    appendTwoDigits(cursor, int(clock.seconds().count()));
    *cursor++ = '.';
    // Three digits, the first by hand: 5 ms gives "0" and then "05".
    const int millis = int(clock.subseconds().count());
    *cursor++ = char('0' + millis / 100);
    appendTwoDigits(cursor, millis % 100);
    *cursor++ = 'Z';
    *cursor++ = '"';
    out.append(text, cursor - text);
}

} // namespace tessra::testing::json
