/*
 * Shuffles and picks UTF-16 units, checks ASCII and email texts, splits text into composed
 * characters, joins and splits kana sound marks, and shortens file names. The random functions
 * default to the secure source and check the drawn index against its bound. Splitting into
 * composed characters serves both the surrogate search and the shortening. The kana conversions
 * make a single pass and rely on voiced letters lying at fixed distances from their base letters.
 */
#include <tessra/classic_util/StringOperations.h>

#include <tessra/security/SecureRandom.h>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <span>

namespace tessra::classic_util {

namespace {

bool isKanaLetter(char16_t u)
{
    // Iteration marks and the precomposed letters U+30F7 to U+30FA lie outside both ranges, so a
    // sound mark after them is dropped and they stay as they are.
    return (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30F6);
}
bool isVoicedMark(char16_t u)
{
    return u == 0x3099 || u == 0x309B;
}
bool isSemiVoicedMark(char16_t u)
{
    return u == 0x309A || u == 0x309C;
}
bool isSoundMark(char16_t u)
{
    return u >= 0x3099 && u <= 0x309C;
}

// Hiragana voiced letters; each katakana counterpart is 0x60 further on.
constexpr char16_t voicedHiragana[] = { 0x304C, 0x304E, 0x3050, 0x3052, 0x3054, 0x3056, 0x3058, 0x305A, 0x305C, 0x305E,
    0x3060, 0x3062, 0x3065, 0x3067, 0x3069, 0x3070, 0x3073, 0x3076, 0x3079, 0x307C };
constexpr char16_t semiVoicedHiragana[] = { 0x3071, 0x3074, 0x3077, 0x307A, 0x307D };

// One table serves both scripts: U+304C also matches U+30AC, which is 0x60 higher.
bool inTable(std::span<const char16_t> table, char16_t u)
{
    for (const char16_t letter : table) {
        if (u == letter || u == letter + 0x60)
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> shuffle(QStringView text)
{
    return shuffle(text, security::randomBelow);
}

std::optional<QString> shuffle(QStringView text, const RandomBelow& random)
{
    QString units = text.toString();
    // Four units draw below 4, 3 and 2. The bound is k + 1 so that a unit may also stay in place;
    // without that the orders would not be equally likely. A text of fewer than two units needs no
    // draw and comes back unchanged.
    for (qsizetype k = units.size() - 1; k >= 1; --k) {
        const auto j = random(static_cast<std::uint64_t>(k + 1));
        if (!j || *j > static_cast<std::uint64_t>(k))
            return std::nullopt;
        std::swap(units[k], units[static_cast<qsizetype>(*j)]);
    }
    return units;
}

std::optional<QChar> pickupCharacterRandomly(QStringView text)
{
    return pickupCharacterRandomly(text, security::randomBelow);
}

std::optional<QChar> pickupCharacterRandomly(QStringView text, const RandomBelow& random)
{
    // Checked first, so the source is not asked for a number below zero.
    if (text.isEmpty())
        return std::nullopt;
    const auto index = random(static_cast<std::uint64_t>(text.size()));
    if (!index || *index >= static_cast<std::uint64_t>(text.size()))
        return std::nullopt;
    return text[static_cast<qsizetype>(*index)];
}

bool isASCIIString(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isValidEmailAddress(QStringView text)
{
    if (!isASCIIString(text))
        return false;
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([A-Z0-9a-z\._%+-]+@([A-Za-z0-9-]+\.)+[A-Za-z]{2,4})")));
    return pattern.match(text.toString()).hasMatch();
}

QStringList composedCharacterSequences(QStringView text)
{
    QStringList sequences;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    // The finder returns -1 past the end, which stops the loop. For "e", U+0301, "x" the
    // boundaries are 2 and 3, giving pieces of two units and one.
    while (finder.toNextBoundary() > 0) {
        const qsizetype end = finder.position();
        sequences.append(text.sliced(start, end - start).toString());
        start = end;
    }
    return sequences;
}

std::optional<QStringList> surrogatePairs(QStringView text)
{
    QStringList found;
    for (const QString& sequence : composedCharacterSequences(text)) {
        // The length test leaves out a high surrogate that stands alone.
        if (sequence.size() >= 2 && sequence[0].isHighSurrogate())
            found.append(sequence);
    }
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

QString convertToNFC(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // The letter before has already taken this mark into account by looking ahead, so skipping
        // it here avoids writing it twice. Stray marks go the same way.
        if (isSoundMark(u))
            continue;
        if (!isKanaLetter(u) || i + 1 >= text.size()) {
            out.append(QChar(u));
            continue;
        }
        const char16_t mark = text[i + 1].unicode();
        char16_t written = u;
        if (isVoicedMark(mark)) {
            // U+3046 and U+30A6 have their voiced forms far from the base letter, and U+30EF to
            // U+30F2 have theirs 8 further on (U+30EF gives U+30F7). Otherwise the next code point
            // is taken: U+304B gives U+304C.
            if (u == 0x3046)
                written = 0x3094;
            else if (u == 0x30A6)
                written = 0x30F4;
            else if (u >= 0x30EF && u <= 0x30F2)
                written = static_cast<char16_t>(u + 8);
            else
                written = static_cast<char16_t>(u + 1);
        } else if (isSemiVoicedMark(mark)) {
            // The semi-voiced letter comes after the voiced one: U+306F gives U+3071, with U+3070
            // in between.
            written = static_cast<char16_t>(u + 2);
        }
        out.append(QChar(written));
    }
    return out;
}

QString convertToNFD(QStringView text)
{
    QString out;
    // Enough for the largest case, in which each unit splits into two.
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (inTable(voicedHiragana, u)) {
            // U+304C becomes U+304B followed by U+3099; the combining mark has to come after its
            // base letter.
            out.append(QChar(static_cast<char16_t>(u - 1))).append(QChar(0x3099));
        } else if (inTable(semiVoicedHiragana, u)) {
            out.append(QChar(static_cast<char16_t>(u - 2))).append(QChar(0x309A));
        } else if (u == 0x3094 || u == 0x30F4) {
            // These two are not next to their base letters, so they are handled apart from the
            // tables.
            out.append(QChar(u == 0x3094 ? 0x3046 : 0x30A6)).append(QChar(0x3099));
        } else {
            out.append(c);
        }
    }
    return out;
}

QString abbreviatedLastPathComponent(const QString& path)
{
    // The last path component: trailing slashes do not count, and "/" stays "/".
    QStringView trimmed(path);
    // Stops at one unit, so that "/" or "///" ends as "/" and not as an empty text.
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    // "/a/b//" is trimmed to "/a/b" and gives "b"; a path without a slash is its own last
    // component.
    const QStringView component = (slash < 0 || trimmed.size() == 1) ? trimmed : trimmed.sliced(slash + 1);

    constexpr qsizetype maximum = 20;
    const QStringList characters = composedCharacterSequences(component);
    if (characters.size() <= maximum)
        return component.toString();
    // Cutting between composed characters keeps surrogate pairs and combining marks whole. A name
    // of 21 characters becomes 20 plus the three dots, while one of 20 stays as it is.
    return characters.mid(0, maximum).join(QString()) + QStringLiteral("...");
}

} // namespace tessra::classic_util
