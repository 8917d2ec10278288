/*
 * Turns the bytes of a ".strings" file into a hash of key to text. load() reads the file and
 * passes its bytes to parse(), which first decodes them to one QString and then runs Parser over
 * it. Either step can end in a StringsParseError, and the first error gives up the whole file, so
 * a caller gets a complete table or none. Line numbers in errors depend on both steps: decode()
 * keeps the line breaks, and Parser counts them as it consumes characters.
 */
#include <tessra/classic_texts/StringsTable.h>

#include <QFile>
#include <QStringDecoder>

namespace tessra::classic_texts {

namespace {

// Decodes the whole file; a bad UTF-8 sequence is reported on its line.
std::variant<QString, StringsParseError> decode(QByteArrayView data)
{
    const auto startsWith = [&](std::initializer_list<unsigned char> bom) {
        if (static_cast<std::size_t>(data.size()) < bom.size())
            return false;
        std::size_t i = 0;
        for (const unsigned char byte : bom) {
            if (static_cast<unsigned char>(data[static_cast<qsizetype>(i++)]) != byte)
                return false;
        }
        return true;
    };
    if (startsWith({ 0xFF, 0xFE }) || startsWith({ 0xFE, 0xFF })) {
        const auto encoding = startsWith({ 0xFF, 0xFE }) ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(data.sliced(2));
        // The size still includes the two bytes of the mark, which do not change its parity, so an
        // odd size means half a code unit is left over at the end.
        if (decoder.hasError() || data.size() % 2 != 0)
            return StringsParseError { 0, QStringLiteral("the file is not valid UTF-16 text") };
        return text;
    }
    if (startsWith({ 0xEF, 0xBB, 0xBF }))
        data = data.sliced(3);

    // Decoded line by line so that an error can name its line. Splitting the bytes at '\n' is
    // sound because that byte never occurs inside a multi-byte UTF-8 sequence.
    QString text;
    int line = 1;
    qsizetype start = 0;
    // With `<=`, empty data and the empty rest after a final '\n' get one harmless pass. Since
    // start becomes end + 1, the pass that reaches the end of the data is the last.
    while (start <= data.size()) {
        qsizetype end = start;
        while (end < data.size() && data[end] != '\n')
            ++end;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text += decoder.decode(data.sliced(start, end - start));
        if (decoder.hasError())
            return StringsParseError { line, QStringLiteral("the text is not valid UTF-8") };
        // Puts back the break that the split removed, but adds none after the last line. Parser's
        // line count relies on this.
        if (end < data.size())
            text += u'\n';
        start = end + 1;
        ++line;
    }
    return text;
}

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// readQuoted() uses to detect a short escape.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// A recursive-descent reader with a single position in the text. The methods that can fail return
// an error to be passed on at once; after a failure the position is not rewound.
class Parser {
public:
    explicit Parser(QStringView text)
        : m_text(text)
    {
    }

    StringsTable::Result run()
    {
        QHash<QString, QString> entries;
        while (true) {
            if (auto error = skipBlanksAndComments())
                return *error;
            if (atEnd())
                break;
            auto key = readQuoted("a quoted key");
            if (auto* error = std::get_if<StringsParseError>(&key))
                return *error;
            if (auto error = expect(u'='))
                return *error;
            auto value = readQuoted("a quoted text after \"=\"");
            if (auto* error = std::get_if<StringsParseError>(&value))
                return *error;
            if (auto error = expect(u';'))
                return *error;
            // Reached after the closing ";" has been read, so an entry cut off halfway is never
            // stored.
            entries.insert(std::get<QString>(std::move(key)), std::get<QString>(std::move(value)));
        }
        return StringsTable(std::move(entries));
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives a null QChar, which equals none of the characters tested for, so
    // looking two characters ahead needs no bounds check.
    QChar peek(qsizetype ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : QChar(); }
    // Advances m_pos and keeps m_line in step with it, so characters must be consumed through
    // here. It does not check the end: callers make sure that a character is left.
    QChar take()
    {
        const QChar c = m_text[m_pos++];
        if (c == u'\n')
            ++m_line;
        return c;
    }
    StringsParseError error(const QString& message) const { return { m_line, message }; }

    std::optional<StringsParseError> skipBlanksAndComments()
    {
        while (!atEnd()) {
            if (peek().isSpace()) {
                take();
            } else if (peek() == u'/' && peek(1) == u'/') {
                while (!atEnd() && peek() != u'\n')
                    take();
            } else if (peek() == u'/' && peek(1) == u'*') {
                // Kept so that an unterminated comment is reported where it opens and not at the
                // end of the text.
                const int startLine = m_line;
                take();
                take();
                while (!(peek() == u'*' && peek(1) == u'/')) {
                    if (atEnd())
                        return StringsParseError { startLine, QStringLiteral("unterminated comment") };
                    take();
                }
                take();
                take();
            } else {
                break;
            }
        }
        return std::nullopt;
    }

    std::optional<StringsParseError> expect(QChar c)
    {
        if (auto failure = skipBlanksAndComments())
            return failure;
        if (atEnd() || peek() != c)
            return error(QStringLiteral("expected \"%1\"").arg(c));
        take();
        return std::nullopt;
    }

    std::variant<QString, StringsParseError> readQuoted(const char* what)
    {
        if (auto failure = skipBlanksAndComments())
            return *failure;
        if (atEnd() || peek() != u'"')
            return error(QStringLiteral("expected %1").arg(QLatin1StringView(what)));
        // As with comments, a missing closing quote is reported on the line of the opening one,
        // since the scan may run on through many lines.
        const int startLine = m_line;
        take();
        QString out;
        while (true) {
            if (atEnd())
                return StringsParseError { startLine, QStringLiteral("unterminated quoted text") };
            const QChar c = take();
            if (c == u'"')
                return out;
            // A raw line break inside the quotes takes this path too, so a text may span lines.
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (atEnd())
                return StringsParseError { startLine, QStringLiteral("unterminated quoted text") };
            const QChar escaped = take();
            switch (escaped.unicode()) {
            case u'"':
            case u'\'':
            case u'\\':
                out.append(escaped);
                break;
            case u'n':
                out.append(u'\n');
                break;
            case u't':
                out.append(u'\t');
                break;
            case u'r':
                out.append(u'\r');
                break;
            case u'U':
            case u'u': {
                // Builds one UTF-16 unit, digit by digit: for 3042 the value goes 3, 48, 772,
                // 12354, which is U+3042. A character beyond U+FFFF therefore needs two escapes,
                // one for each surrogate.
                char16_t unit = 0;
                for (int digit = 0; digit < 4; ++digit) {
                    // Peeks before taking, so a character that is no digit stays unread and the
                    // error carries the line of the escape even when that character is a line
                    // break.
                    const int value = atEnd() ? -1 : hexValue(peek());
                    if (value < 0)
                        return error(QStringLiteral("\\U needs four hexadecimal digits"));
                    take();
                    unit = static_cast<char16_t>(unit * 16 + value);
                }
                out.append(QChar(unit));
                break;
            }
            default:
                return error(QStringLiteral("unknown escape \"\\%1\"").arg(escaped));
            }
        }
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
};

} // namespace

QString StringsParseError::describe() const
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message;
}

StringsTable::Result StringsTable::parse(QByteArrayView data)
{
    auto decoded = decode(data);
    if (auto* error = std::get_if<StringsParseError>(&decoded))
        return *error;
    // The parser holds just a view of the decoded text, so `decoded` has to outlive run(). The
    // resulting table owns its strings.
    return Parser(std::get<QString>(decoded)).run();
}

StringsTable::Result StringsTable::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return StringsParseError { 0, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()) };
    return parse(file.readAll());
}

std::optional<QString> StringsTable::entry(const QString& key) const
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace tessra::classic_texts
