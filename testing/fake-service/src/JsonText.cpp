#include "JsonText.h"

#include <QCborValue>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

namespace tessra::testing::json {

namespace {

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

void appendEscapedUnit(QByteArray& out, char16_t unit)
{
    const char escaped[] = { '\\', 'u', hexDigit(unit >> 12), hexDigit(unit >> 8), hexDigit(unit >> 4), hexDigit(unit) };
    out.append(escaped, sizeof escaped);
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xd800 && unit < 0xdc00; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xdc00 && unit < 0xe000; }

void appendTwoDigits(char*& cursor, int value)
{
    *cursor++ = char('0' + value / 10);
    *cursor++ = char('0' + value % 10);
}

} // namespace

void appendString(QByteArray& out, QStringView text)
{
    out.reserve(out.size() + text.size() + 2);
    out.append('"');
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    while (unit != end) {
        // A run that needs no escape is copied whole.
        const char16_t* plain = unit;
        while (plain != end && *plain >= 0x20 && *plain < 0x80 && *plain != u'"' && *plain != u'\\') {
            ++plain;
        }
        if (plain != unit) {
            const qsizetype start = out.size();
            out.resize(start + (plain - unit));
            char* cursor = out.data() + start;
            for (; unit != plain; ++unit) {
                *cursor++ = char(*unit);
            }
            continue;
        }
        const char16_t current = *unit++;
        if (current < 0x80) {
            switch (current) {
            case u'"': out.append("\\\"", 2); break;
            case u'\\': out.append("\\\\", 2); break;
            case u'\b': out.append("\\b", 2); break;
            case u'\f': out.append("\\f", 2); break;
            case u'\n': out.append("\\n", 2); break;
            case u'\r': out.append("\\r", 2); break;
            case u'\t': out.append("\\t", 2); break;
            default: appendEscapedUnit(out, current);
            }
        } else if (current < 0x800) {
            out.append(char(0xc0 | (current >> 6)));
            out.append(char(0x80 | (current & 0x3f)));
        } else if (isHighSurrogate(current) && unit != end && isLowSurrogate(*unit)) {
            const char32_t point = 0x10000 + ((char32_t(current) - 0xd800) << 10) + (char32_t(*unit++) - 0xdc00);
            out.append(char(0xf0 | (point >> 18)));
            out.append(char(0x80 | ((point >> 12) & 0x3f)));
            out.append(char(0x80 | ((point >> 6) & 0x3f)));
            out.append(char(0x80 | (point & 0x3f)));
        } else if (isHighSurrogate(current) || isLowSurrogate(current)) {
            // Half a pair has no UTF-8 form: Qt writes its escape.
            appendEscapedUnit(out, current);
        } else {
            out.append(char(0xe0 | (current >> 12)));
            out.append(char(0x80 | ((current >> 6) & 0x3f)));
            out.append(char(0x80 | (current & 0x3f)));
        }
    }
    out.append('"');
}

void appendInteger(QByteArray& out, qint64 value)
{
    char digits[24];
    char* cursor = digits + sizeof digits;
    // Through the unsigned form, so that the lowest value negates too.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--cursor = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--cursor = '-';
    }
    out.append(cursor, digits + sizeof digits - cursor);
}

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
    out.append(inArray.constData() + 1, inArray.size() - 2);
}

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
    const sys_days day = floor<days>(moment);
    const year_month_day date { day };
    const int yearNumber = int(date.year());
    if (yearNumber < 1 || yearNumber > 9999) {
        // Qt's own form for the years that do not take four digits.
        appendString(out, time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
        return;
    }
    const hh_mm_ss<milliseconds> clock { moment - day };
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
    const int millis = int(clock.subseconds().count());
    *cursor++ = char('0' + millis / 100);
    appendTwoDigits(cursor, millis % 100);
    *cursor++ = 'Z';
    *cursor++ = '"';
    out.append(text, cursor - text);
}

} // namespace tessra::testing::json
