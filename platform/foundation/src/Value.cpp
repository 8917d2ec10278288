/*
 * Holds the immutable values of the foundation layer (numbers, arrays, dictionaries and the Value
 * around them) and turns them into descriptive text and JSON, and JSON text back into values.
 * Parsing makes one JsonReader per text: read() starts a recursive descent in which readValue
 * picks a branch by the next byte, and all steps share one cursor and one error slot. Writing goes
 * the other way through recursive functions that switch on the value's type. Arrays and
 * dictionaries keep their contents behind shared pointers to const storage, which lets the reader
 * hand out one parsed collection many times.
 */
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tessra::foundation {

namespace {

const QString jsonErrorDomain = QStringLiteral("tessra.foundation.json");

// Strings inside collection descriptions stay bare only when they are plain
// words, as the platform prints them.
bool needsQuotes(const QString& text)
{
    // An empty string printed bare would leave nothing to see between the separators, so it is
    // quoted.
    if (text.isEmpty()) {
        return true;
    }
    for (const QChar c : text) {
        // The letter ranges are ASCII, so an accented letter, a space or a hyphen forces quotes:
        // a/b.txt stays bare, while 2024-01-02 is quoted.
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
    // Room for the text and its two quotes; escapes lengthen the result beyond that and the string
    // then grows.
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        // Backslashes are escaped along with quotes, so that an escape added here can be told from
        // a backslash that was in the text. Characters other than these, newline and tab pass
        // through unchanged.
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

// Builds the text recursively. The level is that of the line the value begins on: elements are
// indented one level deeper and the closing bracket returns to it. The nested flag separates a
// value inside a collection, where strings may need quotes, from a string described alone, which
// comes out exactly as it is.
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
        // The date is converted to UTC first, which is what makes the fixed +0000 suffix true. The
        // format stops at whole seconds, so milliseconds are dropped.
        return value.asDate()->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    case Value::Type::Data: {
        const QByteArray& data = *value.asData();
        // The two bytes 01 and ff print as {length = 2, bytes = 0x01ff}.
        return QStringLiteral("{length = %1, bytes = 0x%2}").arg(data.size()).arg(QString::fromLatin1(data.toHex()));
    }
    case Value::Type::Array: {
        const Array& array = *value.asArray();
        // An empty array still takes two lines, with the closing bracket indented to its own
        // level.
        if (array.isEmpty()) {
            return QStringLiteral("(\n%1)").arg(indentation(level));
        }
        QString out = QStringLiteral("(\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            out += indentation(level + 1) + describe(array.at(i), level + 1, true);
            // Commas stand between elements, so the last one gets a bare newline: a and "b c"
            // print as (, then a with a comma, then "b c", then ). Dictionary entries differ in
            // that each ends with a semicolon.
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

// Maps a value onto what JSON can hold, and the mapping loses types: dates and data both become
// strings, so reading the output back gives strings in their place.
QJsonValue toJsonValue(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QJsonValue(QJsonValue::Null);
    case Value::Type::String:
        return *value.asString();
    case Value::Type::Number: {
        const Number& number = *value.asNumber();
        // Booleans are tested before integers so that they are written as true or false and not as
        // numbers.
        if (number.isBoolean()) {
            return number.toBool();
        }
        if (number.isInteger()) {
            return number.toInt64();
        }
        // JSON has no form for NaN or infinity, so such a number is written as null.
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

// Reads one JSON text straight into values, with no document in between.
// It accepts what QJsonDocument accepts (a number with an integral value is
// an integer, an unknown one-letter escape stands for its letter, control
// characters may stand unescaped) and refuses invalid UTF-8 and lone
// surrogate escapes. The keys of one text are made into strings once.
class JsonReader {
public:
    // The reader keeps pointers into the text, and its lookup tables use views of the text as
    // keys, so the byte array must outlive the reader and stay unchanged. The cursor moves on
    // through the text, so a reader serves for one call of read().
    explicit JsonReader(const QByteArray& text, InvalidUtf8 invalidUtf8 = InvalidUtf8::failsText)
        : invalidUtf8_(invalidUtf8)
        , at_(text.constData())
        , begin_(text.constData())
        , end_(text.constData() + text.size())
    {
    }

    Result<Value> read()
    {
        skipSpace();
        if (at_ == end_)
            return failure(QJsonParseError::IllegalValue, QStringLiteral("Empty JSON text"));
        std::optional<Value> value = readValue(0);
        // A missing value means that the step which gave up has already called failure(), so
        // error_ is filled here. New parsing steps must keep to that, or this would dereference an
        // empty optional.
        if (!value)
            return *error_;
        // Space after the value is allowed; another byte is not, so "1 2" fails here at offset 2.
        skipSpace();
        if (at_ != end_)
            return failure(QJsonParseError::GarbageAtEnd, QStringLiteral("JSON text holds more than one value"));
        return std::move(*value);
    }

private:
    // QJsonDocument's own bound, less the level its callers used to wrap.
    static constexpr int nestingLimit = 1023;

    // Records the error at the current cursor position. Callers that want the offset of the start
    // of a number or an escape therefore put at_ back before calling. Without a text of its own,
    // the message uses Qt's wording for the code.
    Error failure(QJsonParseError::ParseError code, const QString& what = {})
    {
        QJsonParseError described {};
        described.error = code;
        error_ = Error::withDescription(jsonErrorDomain, code,
            QStringLiteral("Malformed JSON at offset %1: %2")
                .arg(at_ - begin_)
                .arg(what.isEmpty() ? described.errorString() : what));
        return *error_;
    }

    void skipSpace()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r'))
            ++at_;
    }

    bool literal(const char* word, qsizetype length)
    {
        // The length is checked first so that the comparison cannot read beyond the end of the
        // text. What follows the word is left to the caller: in "truex" the word matches and the x
        // is then refused as something that does not belong there.
        if (end_ - at_ < length || std::memcmp(at_, word, static_cast<std::size_t>(length)) != 0)
            return false;
        at_ += length;
        return true;
    }

    // Reads the value starting at the cursor and leaves the cursor just behind it. Leading space
    // must already be skipped. The depth counts the collections around the value: 0 for the
    // outermost value, and one more for each collection entered.
    std::optional<Value> readValue(int depth)
    {
        if (at_ == end_) {
            failure(QJsonParseError::IllegalValue);
            return std::nullopt;
        }
        switch (*at_) {
        case '{':
        case '[': {
            // A small flat collection seen before in this text (the same
            // permissions on every item of a page) is shared, not made again:
            // values never change, so sharing one is safe. The text of one
            // ends where its own bytes say, so the bytes of the one seen last
            // found here again are that collection.
            if (depth > 0 && lastCollection_ && lastCollection_->first.size() <= std::size_t(end_ - at_)
                && std::memcmp(at_, lastCollection_->first.data(), lastCollection_->first.size()) == 0) {
                // The cursor must jump over the whole collection, just as if it had been read byte
                // by byte.
                at_ += lastCollection_->first.size();
                return lastCollection_->second;
            }
            // The outermost collection is left out because it spans the whole value and cannot
            // turn up a second time inside it.
            const std::string_view flat = depth > 0 ? flatCollection() : std::string_view();
            if (!flat.empty()) {
                if (const auto found = collections_.find(flat); found != collections_.end()) {
                    at_ = flat.data() + flat.size();
                    lastCollection_ = &*found;
                    return found->second;
                }
            }
            // flatCollection only finds where the text ends and does not check it. The real
            // reading decides whether it is valid, and a collection enters the table only after it
            // was read successfully.
            std::optional<Value> read = *at_ == '{' ? readObject(depth + 1) : readArray(depth + 1);
            if (read && !flat.empty())
                lastCollection_ = &*collections_.emplace(flat, *read).first;
            return read;
        }
        case '"': {
            // The opening quote is remembered because a failed read leaves the cursor somewhere
            // inside the string, and the fallback to raw bytes has to start over. Keys do not have
            // this fallback, so a key with invalid UTF-8 fails the text in either mode.
            const char* opening = at_;
            std::optional<QString> text = readShortString();
            if (!text)
                return invalidUtf8_ == InvalidUtf8::becomesData ? rawBytesAfterFailure(opening) : std::nullopt;
            return Value(std::move(*text));
        }
        case 't':
            if (literal("true", 4))
                return Value::boolean(true);
            break;
        case 'f':
            if (literal("false", 5))
                return Value::boolean(false);
            break;
        case 'n':
            if (literal("null", 4))
                return Value::null();
            break;
        default:
            // A leading point is let through, so ".5" reads as 0.5. A leading plus sign is not.
            if (*at_ == '-' || *at_ == '.' || (*at_ >= '0' && *at_ <= '9'))
                return readNumber();
            break;
        }
        failure(QJsonParseError::IllegalValue);
        return std::nullopt;
    }

    std::optional<Value> readObject(int depth)
    {
        // The recursion uses stack for each level, so the depth is checked before anything of the
        // collection is read.
        if (depth > nestingLimit) {
            failure(QJsonParseError::DeepNesting);
            return std::nullopt;
        }
        ++at_;
        Dictionary::Storage entries;
        skipSpace();
        // The empty object is handled before the loop, which demands a key on each round. That is
        // also why a comma before the closing brace, as in {"a":1,}, is an error.
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return Value(Dictionary(std::move(entries)));
        }
        for (;;) {
            skipSpace();
            if (at_ == end_ || *at_ != '"') {
                failure(at_ == end_ ? QJsonParseError::UnterminatedObject : QJsonParseError::MissingObject);
                return std::nullopt;
            }
            std::optional<QString> key = readKey();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (at_ == end_ || *at_ != ':') {
                failure(QJsonParseError::MissingNameSeparator);
                return std::nullopt;
            }
            ++at_;
            skipSpace();
            // The same depth is passed on; readValue adds one itself when it meets another
            // collection.
            std::optional<Value> value = readValue(depth);
            if (!value)
                return std::nullopt;
            // The last of a repeated key holds, as in QJsonDocument.
            entries.insert_or_assign(entries.end(), std::move(*key), std::move(*value));
            skipSpace();
            if (at_ != end_ && *at_ == ',') {
                ++at_;
                continue;
            }
            if (at_ != end_ && *at_ == '}') {
                ++at_;
                return Value(Dictionary(std::move(entries)));
            }
            failure(at_ == end_ ? QJsonParseError::UnterminatedObject : QJsonParseError::MissingValueSeparator);
            return std::nullopt;
        }
    }

    std::optional<Value> readArray(int depth)
    {
        if (depth > nestingLimit) {
            failure(QJsonParseError::DeepNesting);
            return std::nullopt;
        }
        ++at_;
        std::vector<Value> elements;
        skipSpace();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            return Value(Array(std::move(elements)));
        }
        for (;;) {
            skipSpace();
            // The empty array was dealt with above, so a closing bracket here follows a comma, as
            // in [1,], and is refused.
            if (at_ != end_ && *at_ == ']') {
                failure(QJsonParseError::MissingObject);
                return std::nullopt;
            }
            std::optional<Value> value = readValue(depth);
            if (!value)
                return std::nullopt;
            elements.push_back(std::move(*value));
            skipSpace();
            if (at_ != end_ && *at_ == ',') {
                ++at_;
                continue;
            }
            if (at_ != end_ && *at_ == ']') {
                ++at_;
                return Value(Array(std::move(elements)));
            }
            failure(at_ == end_ ? QJsonParseError::UnterminatedArray : QJsonParseError::MissingValueSeparator);
            return std::nullopt;
        }
    }

    // Finds the extent of the number by hand, then lets Qt convert it: as a 64-bit integer if
    // there is no point or exponent, otherwise, or if that overflows, as a double.
    std::optional<Value> readNumber()
    {
        const char* start = at_;
        const auto digits = [this] {
            const char* from = at_;
            while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
                ++at_;
            return at_ - from;
        };
        if (*at_ == '-')
            ++at_;
        // A leading zero ends the whole part. In "01" the number is 0 and the remaining 1 is
        // refused by the caller.
        if (at_ != end_ && *at_ == '0')
            ++at_;
        else
            digits();
        bool integral = true;
        if (at_ != end_ && *at_ == '.') {
            integral = false;
            ++at_;
            digits();
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integral = false;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-'))
                ++at_;
            // An exponent needs at least one digit, so "1e" and "1e+" fail here.
            if (digits() == 0) {
                failure(QJsonParseError::IllegalNumber);
                return std::nullopt;
            }
        }
        const QByteArrayView text(start, at_ - start);
        bool ok = false;
        if (integral) {
            // Trying the integer first keeps all 64 bits; a double would round large values, such
            // as 9007199254740993 to 9007199254740992.
            const qint64 whole = text.toLongLong(&ok);
            if (ok)
                return Value::integer(whole);
        }
        const double real = text.toDouble(&ok);
        // A lone minus sign, which passes the scan without digits, fails here, and so does a
        // number too large for a double, such as 1e400.
        if (!ok || !std::isfinite(real)) {
            at_ = start;
            failure(QJsonParseError::IllegalNumber);
            return std::nullopt;
        }
        // Whole values within 64 bits are integers, as QJsonValue keeps them.
        constexpr double bound = 9223372036854775808.0; // 2^63
        // The upper bound is exclusive because 2^63 itself does not fit and casting it would be
        // undefined. So 1e3 and 1000.0 become the integer 1000, while 9223372036854775808 stays a
        // real.
        if (real >= -bound && real < bound && std::trunc(real) == real)
            return Value::integer(static_cast<qint64>(real));
        return Value::real(real);
    }

    // The text of the collection starting here when it holds no other
    // collection and is short, else nothing.
    std::string_view flatCollection() const
    {
        // The limit counts both brackets, so the longest text returned has 1024 bytes.
        constexpr qsizetype longest = 1024;
        const char close = *at_ == '{' ? '}' : ']';
        for (const char* c = at_ + 1; c != end_ && c - at_ < longest; ++c) {
            if (*c == close)
                return std::string_view(at_, static_cast<std::size_t>(c + 1 - at_));
            if (*c == '{' || *c == '[')
                return {};
            // Strings are stepped over as a whole, so that a bracket inside one neither closes the
            // collection nor makes it look nested. The byte after a backslash is skipped too,
            // since an escaped quote does not end the string.
            if (*c == '"') {
                for (++c; c != end_ && *c != '"'; ++c) {
                    if (*c == '\\' && ++c == end_)
                        return {};
                }
                if (c == end_)
                    return {};
            }
        }
        return {};
    }

    // A short string without escapes is made once per text ("file", a date).
    static constexpr std::size_t rememberedStrings = 256;
    // Looks ahead for the closing quote without moving the cursor. Text that is too long, holds an
    // escape or is not closed goes to readString, which starts from the opening quote and reports
    // what is wrong. Without escapes, equal bytes mean equal strings, so the raw bytes can serve
    // as the table's key.
    std::optional<QString> readShortString()
    {
        constexpr qsizetype longest = 32;
        const char* from = at_ + 1;
        const char* close = from;
        while (close != end_ && *close != '"' && *close != '\\' && close - from <= longest)
            ++close;
        if (close == end_ || *close != '"')
            return readString();
        const std::string_view raw(from, static_cast<std::size_t>(close - from));
        if (const auto found = shortStrings_.find(raw); found != shortStrings_.end()) {
            at_ = close + 1;
            return found->second;
        }
        std::optional<QString> text = readString();
        // The values that repeat show up early; names and identifiers, each
        // seen once, are not kept past that.
        if (text && shortStrings_.size() < rememberedStrings)
            shortStrings_.emplace(raw, *text);
        return text;
    }

    // A key without escapes is made into a string once per text.
    std::optional<QString> readKey()
    {
        const char* from = at_ + 1;
        const char* close = from;
        while (close != end_ && *close != '"' && *close != '\\')
            ++close;
        if (close == end_ || *close == '\\')
            return readString();
        const std::string_view raw(from, static_cast<std::size_t>(close - from));
        if (const auto found = keys_.find(raw); found != keys_.end()) {
            at_ = close + 1;
            return found->second;
        }
        std::optional<QString> key = readString();
        if (key)
            keys_.emplace(raw, *key);
        return key;
    }

    // Appends a stretch of text that holds no escape. Pure ASCII is widened directly, and other
    // text is validated before decoding, because fromUtf8 would silently put replacement
    // characters in place of bad bytes. A run ends at a quote, a backslash or the end, and those
    // bytes never occur inside a multi-byte UTF-8 character, so no character is split.
    bool appendRun(QString& out, const char* from, const char* to)
    {
        const QByteArrayView run(from, to - from);
        bool ascii = true;
        for (const char c : run) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            out.append(QLatin1StringView(run.data(), run.size()));
            return true;
        }
        if (!run.isValidUtf8()) {
            failure(QJsonParseError::IllegalUTF8String);
            return false;
        }
        out.append(QString::fromUtf8(run));
        return true;
    }

    // Reads exactly four hex digits in either case and moves past them; on failure the cursor
    // stays and no error is recorded, which is left to the caller. For 00e9 the unit grows 0, 0,
    // 14, 233.
    std::optional<int> hexUnit()
    {
        if (end_ - at_ < 4)
            return std::nullopt;
        int unit = 0;
        for (int n = 0; n < 4; ++n) {
            const char c = at_[n];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                                   : -1;
            if (digit < 0)
                return std::nullopt;
            unit = unit * 16 + digit;
        }
        at_ += 4;
        return unit;
    }

    // A string that was no UTF-8, as its raw bytes (escapes left as they
    // are); other failures stay.
    std::optional<Value> rawBytesAfterFailure(const char* opening)
    {
        if (!error_ || error_->code() != QJsonParseError::IllegalUTF8String)
            return std::nullopt;
        // Searches for the closing quote again from the start, stepping over escaped bytes. If
        // there is none, the UTF-8 error stands and the text fails.
        const char* close = opening + 1;
        while (close != end_ && *close != '"') {
            if (*close == '\\' && ++close == end_)
                break;
            ++close;
        }
        if (close == end_)
            return std::nullopt;
        // The string now counts as read, so the recorded error is withdrawn and the cursor goes
        // behind the closing quote.
        error_.reset();
        at_ = close + 1;
        return Value(QByteArray(opening + 1, close - opening - 1));
    }

    // Collects the string in runs: plain bytes are gathered up to the next quote or backslash and
    // appended at once, then the escape is handled and a new run begins behind it. The cursor must
    // stand on the opening quote.
    std::optional<QString> readString()
    {
        ++at_;
        QString out;
        const char* run = at_;
        for (;;) {
            while (at_ != end_ && *at_ != '"' && *at_ != '\\')
                ++at_;
            if (at_ == end_) {
                failure(QJsonParseError::UnterminatedString);
                return std::nullopt;
            }
            if (!appendRun(out, run, at_))
                return std::nullopt;
            if (*at_ == '"') {
                ++at_;
                return out;
            }
            // Kept so that a bad escape is reported at its backslash and not where reading
            // stopped.
            const char* escape = at_;
            ++at_;
            if (at_ == end_) {
                failure(QJsonParseError::UnterminatedString);
                return std::nullopt;
            }
            const char letter = *at_++;
            switch (letter) {
            case 'b':
                out.append(u'\b');
                break;
            case 'f':
                out.append(u'\f');
                break;
            case 'n':
                out.append(u'\n');
                break;
            case 'r':
                out.append(u'\r');
                break;
            case 't':
                out.append(u'\t');
                break;
            case 'u': {
                const std::optional<int> unit = hexUnit();
                if (!unit) {
                    at_ = escape;
                    failure(QJsonParseError::IllegalEscapeSequence);
                    return std::nullopt;
                }
                // A surrogate names no character alone: only a pair does.
                const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
                const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
                std::optional<int> partner;
                if (high && end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u') {
                    at_ += 2;
                    partner = hexUnit();
                }
                if (low || (high && (!partner || *partner < 0xDC00 || *partner > 0xDFFF))) {
                    at_ = escape;
                    failure(QJsonParseError::IllegalEscapeSequence, QStringLiteral("a lone surrogate escape"));
                    return std::nullopt;
                }
                out.append(QChar(char16_t(*unit)));
                if (partner)
                    out.append(QChar(char16_t(*partner)));
                break;
            }
            default:
                // '"', '\\', '/', and any other letter: the letter itself.
                if (static_cast<unsigned char>(letter) >= 0x80) {
                    at_ = escape;
                    failure(QJsonParseError::IllegalEscapeSequence);
                    return std::nullopt;
                }
                out.append(QLatin1Char(letter));
                break;
            }
            run = at_;
        }
    }

    InvalidUtf8 invalidUtf8_;
    const char* at_;
    const char* begin_;
    const char* end_;
    // Holds the latest failure, which read() returns when no value came back.
    std::optional<Error> error_;
    // The views in this table and the two below point into the text being read, so nothing is
    // copied for a lookup.
    std::unordered_map<std::string_view, QString> keys_;
    std::unordered_map<std::string_view, QString> shortStrings_;
    std::unordered_map<std::string_view, Value> collections_;
    // Points at an entry of collections_. An unordered_map keeps its elements in place when it
    // grows, and nothing is erased from it, so the pointer stays valid while the reader lives.
    const std::pair<const std::string_view, Value>* lastCollection_ = nullptr;
};

} // namespace

// Reals are cut towards zero and held within range, so -2.9 gives -2 and 1e300 the largest
// integer. The range checks must come before the cast, which is undefined for values that do not
// fit.
qint64 Number::toInt64() const
{
    if (kind_ != Kind::Real) {
        return integer_;
    }
    if (std::isnan(real_)) {
        return 0;
    }
    // As a double this constant rounds up to 2^63, the first value that no longer fits, so
    // equality belongs to the overflow side.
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
    // Uses the fewest digits that still read back as the same double, so 0.1 prints as 0.1. A
    // whole real such as 2.0 prints as 2, like an integer.
    return QString::number(real_, 'g', QLocale::FloatingPointShortest);
}

bool Number::operator==(const Number& other) const
{
    // Integers are compared as integers because large neighbours, such as 2^53 and 2^53 + 1,
    // become equal as doubles. Mixed pairs go through double, so the integer 1 equals the real
    // 1.0.
    if (isInteger() && other.isInteger()) {
        return integer_ == other.integer_;
    }
    return toDouble() == other.toDouble();
}

// Even an empty array gets a vector of its own, since the other methods dereference the pointer
// without a null check.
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
// The index is not checked and must lie from 0 to size() - 1. The reference points into the shared
// storage and lasts as long as an array holding that storage.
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

// Gives a pointer into the shared storage, or null for a missing key. It is good while a
// dictionary holding that storage exists; value() returns a copy that does not depend on it.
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

// The keys come in the storage's own order, the same that iteration and description() follow.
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

// Leaves this dictionary as it is and returns a changed copy, in which an existing key gets the
// new value. Each call copies the whole storage, so for many entries it is cheaper to fill a
// Storage first and build the dictionary once.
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

// Gives the Foundation class name that corresponds to a type, or an empty string for a type
// outside the cases.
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

// Uses the reader's default, under which a string with invalid UTF-8 fails the whole text.
Result<Value> parseJson(const QByteArray& text)
{
    return JsonReader(text).read();
}

// With becomesData, a string value that is not valid UTF-8 comes back as data holding its raw
// bytes, so callers must expect data where they would otherwise get a string.
Result<Value> parseJson(const QByteArray& text, InvalidUtf8 invalidUtf8)
{
    return JsonReader(text, invalidUtf8).read();
}

QByteArray toJson(const Value& value, bool indented)
{
    // QJsonDocument takes an array or an object at the top, so the value is put into an array of
    // one to let scalars through. For 5 the compact text is [5], and cutting one byte from each
    // end leaves 5.
    QJsonArray wrapper;
    wrapper.append(toJsonValue(value));
    const QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    // Strip the wrapping brackets so scalars come out as fragments.
    QByteArray inner = text.mid(1, text.size() - 2);
    // The indented form is made from the collection itself, because stripping a wrapper would
    // leave its lines one level too deep. Scalars have nothing to indent and keep the compact
    // text.
    if (indented && (value.isArray() || value.isDictionary())) {
        const QJsonValue json = toJsonValue(value);
        inner = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented)
                               : QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    }
    return inner;
}

} // namespace tessra::foundation
