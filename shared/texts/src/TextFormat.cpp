/*
 * Parses printf-style texts into segments and fills them with typed values. parse() splits a text
 * into literals and placeholders and derives the list of argument kinds; apply() checks the given
 * arguments against that list and then builds the result segment by segment. formatWithFallback()
 * ties the two together, trying the translation first and the default text second. A text that
 * cannot be parsed or does not fit its arguments yields an empty optional, never a partly filled
 * text.
 */
#include <tessra/classic_texts/TextFormat.h>

#include <map>

namespace tessra::classic_texts {

namespace {

// Keeps a faulty translation from asking for megabytes of padding.
constexpr int maximumWidth = 255;
// Tested against numbers read with up to four digits, so a value over the limit is seen as such:
// "%.1000f" reads 1000 and is refused.
constexpr int maximumPrecision = 999;
// Matches the two digits that parse() reads for a position, and also caps the number of sequential
// placeholders.
constexpr int maximumPosition = 99;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads up to `maxDigits` decimal digits at `i`; -1 when there are none.
int readNumber(QStringView text, qsizetype& i, int maxDigits)
{
    // Starting at -1 tells "no digits" apart from a written 0. Digits beyond maxDigits stay unread
    // at `i`, and the small limits passed by the callers keep the value from overflowing.
    int value = -1;
    int digits = 0;
    while (i < text.size() && isDigit(text[i]) && digits < maxDigits) {
        value = (value < 0 ? 0 : value * 10) + (text[i].unicode() - u'0');
        ++i;
        ++digits;
    }
    return value;
}

// Widens the text to `width` characters and never shortens it. Left alignment takes precedence
// over zero padding.
QString pad(QString text, int width, bool leftAligned, bool zeroPadded)
{
    const qsizetype missing = width - text.size();
    if (missing <= 0)
        return text;
    if (leftAligned)
        return text + QString(missing, u' ');
    if (zeroPadded) {
        const qsizetype signLength = (text.startsWith(u'-') || text.startsWith(u'+')) ? 1 : 0;
        // Zeros go between the sign and the digits: "-5" at width 5 becomes "-0005".
        return text.insert(signLength, QString(missing, u'0'));
    }
    return QString(missing, u' ') + text;
}

QString formatNumber(double number, int precision, const QLocale& locale)
{
    // QString::number writes "." in any locale, so the decimal point is replaced afterwards; no
    // group separators are added. Without a precision there are six decimals, as in printf: 12.5
    // becomes "12,500000" in German.
    QString digits = QString::number(number, 'f', precision < 0 ? 6 : precision);
    const qsizetype point = digits.indexOf(u'.');
    if (point >= 0)
        digits.replace(point, 1, locale.decimalPoint());
    return digits;
}

} // namespace

ArgumentKind FormatArgument::kind() const
{
    // The cases follow the order of the alternatives in m_value; reordering the variant means
    // changing them as well.
    switch (m_value.index()) {
    case 0:
        return ArgumentKind::text;
    case 1:
        return ArgumentKind::integer;
    case 2:
        return ArgumentKind::unsignedInteger;
    default:
        return ArgumentKind::number;
    }
}

std::optional<TextFormat> TextFormat::parse(QStringView format)
{
    TextFormat parsed;
    // Ordered by argument number, not by place in the text, which the check for gaps at the end
    // relies on.
    std::map<int, ArgumentKind> kindsByArgument;
    int sequentialCount = 0;
    bool positional = false;
    QString literal;

    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c != u'%') {
            literal.append(c);
            ++i;
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == u'%') {
            literal.append(u'%');
            ++i;
            continue;
        }

        Segment placeholder;
        // Argument position "n$": only a number followed by "$" is a position.
        int position = -1;
        {
            // Looks ahead with its own index, so digits without a following "$" are left to be
            // read as flags and width. In "%10d" the 10 becomes the width; in "%1$@" the 1 becomes
            // the position.
            qsizetype j = i;
            const bool leadingZero = j < format.size() && format[j] == u'0';
            const int number = readNumber(format, j, 2);
            if (!leadingZero && number > 0 && j < format.size() && format[j] == u'$') {
                position = number;
                i = j + 1;
            }
        }
        while (i < format.size() && (format[i] == u'-' || format[i] == u'0')) {
            placeholder.leftAligned |= format[i] == u'-';
            placeholder.zeroPadded |= format[i] == u'0';
            ++i;
        }
        placeholder.width = std::max(0, readNumber(format, i, 4));
        if (i < format.size() && format[i] == u'.') {
            ++i;
            placeholder.precision = readNumber(format, i, 4);
            if (placeholder.precision < 0)
                return std::nullopt;
        }
        if (placeholder.width > maximumWidth || placeholder.precision > maximumPrecision)
            return std::nullopt;

        QStringView length;
        // "ll" is tested before the single letters, or its second "l" would be taken for the
        // conversion. The length is checked for form but does not affect the argument kind.
        if (format.sliced(i).startsWith(u"ll")) {
            length = u"ll";
        } else if (i < format.size() && (format[i] == u'l' || format[i] == u'q')) {
            length = format.sliced(i, 1);
        }
        i += length.size();
        // A "%" at the very end of a text, as in "100%", stops here and makes the whole text
        // invalid.
        if (i >= format.size())
            return std::nullopt;
        const QChar conversion = format[i++];

        if (conversion == u'@') {
            if (!length.isEmpty() || placeholder.precision >= 0 || placeholder.zeroPadded)
                return std::nullopt;
            placeholder.kind = ArgumentKind::text;
        } else if (conversion == u'd' || conversion == u'i' || conversion == u'u') {
            if (placeholder.precision >= 0)
                return std::nullopt;
            placeholder.kind = conversion == u'u' ? ArgumentKind::unsignedInteger : ArgumentKind::integer;
        } else if (conversion == u'f') {
            if (!length.isEmpty() && length != u"l")
                return std::nullopt;
            placeholder.kind = ArgumentKind::number;
        } else {
            return std::nullopt;
        }

        int argument;
        if (position > 0) {
            positional = true;
            argument = position;
        } else {
            argument = ++sequentialCount;
        }
        // Both variables outlast the loop pass, so mixing is caught in either order: "%1$@ %@" and
        // "%@ %1$@" both fail on the second placeholder.
        if ((positional && sequentialCount > 0) || argument > maximumPosition)
            return std::nullopt;
        // emplace() does not overwrite, so a repeated position such as "%1$@ %1$@" is refused
        // here.
        if (!kindsByArgument.emplace(argument, placeholder.kind).second)
            return std::nullopt;

        // The literal text collected so far, with any "%%" already reduced to "%", has to go in
        // ahead of its placeholder to keep the order of the text.
        if (!literal.isEmpty()) {
            parsed.m_segments.push_back(Segment { .literal = literal });
            literal.clear();
        }
        placeholder.argument = argument - 1;
        parsed.m_segments.push_back(placeholder);
    }
    if (!literal.isEmpty())
        parsed.m_segments.push_back(Segment { .literal = literal });

    // Arguments 1 to n, each exactly once: no gaps.
    int expected = 1;
    // "%2$@ %1$@" passes with 1 and then 2, while "%2$@" alone fails, because the first number has
    // to be 1.
    for (const auto& [argument, kind] : kindsByArgument) {
        if (argument != expected++)
            return std::nullopt;
        parsed.m_argumentKinds.push_back(kind);
    }
    return parsed;
}

bool TextFormat::accepts(std::span<const FormatArgument> arguments) const
{
    if (arguments.size() != m_argumentKinds.size())
        return false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Kinds must be equal, with no conversion between them: an int argument does not satisfy
        // "%u" or "%f".
        if (arguments[i].kind() != m_argumentKinds[i])
            return false;
    }
    return true;
}

std::optional<QString> TextFormat::apply(std::span<const FormatArgument> arguments, const QLocale& locale) const
{
    // Guards the indexing and the std::get calls below, which rely on the argument count and kinds
    // being exactly those of the segments.
    if (!accepts(arguments))
        return std::nullopt;
    QString out;
    for (const Segment& segment : m_segments) {
        if (segment.argument < 0) {
            out += segment.literal;
            continue;
        }
        const auto& value = arguments[static_cast<std::size_t>(segment.argument)].value();
        QString inserted;
        switch (segment.kind) {
        case ArgumentKind::text:
            inserted = std::get<QString>(value);
            break;
        case ArgumentKind::integer:
            inserted = QString::number(std::get<qint64>(value));
            break;
        case ArgumentKind::unsignedInteger:
            inserted = QString::number(std::get<quint64>(value));
            break;
        case ArgumentKind::number:
            inserted = formatNumber(std::get<double>(value), segment.precision, locale);
            break;
        }
        const bool zeroPadded = segment.zeroPadded && !segment.leftAligned && segment.kind != ArgumentKind::text;
        out += pad(std::move(inserted), segment.width, segment.leftAligned, zeroPadded);
    }
    return out;
}

QString formatWithFallback(
    const QString& text, const QString& fallback, std::span<const FormatArgument> arguments, const QLocale& locale)
{
    // Text without arguments takes this path too: "%%" turns into "%", and a translation with a
    // placeholder that gets no argument gives way to the fallback.
    for (const QString* candidate : { &text, &fallback }) {
        if (const auto format = TextFormat::parse(*candidate)) {
            if (auto formatted = format->apply(arguments, locale))
                return *std::move(formatted);
        }
    }
    return fallback;
}

} // namespace tessra::classic_texts
