/*
 * Checks a text against a length limit and for characters it may not hold. The text is split into
 * composed character sequences, which are counted and then filtered by a predicate. Validation
 * stops at the first failure, so one call reports one error.
 */
#include <tessra/classic_util/StringValidator.h>

#include <tessra/classic_util/StringOperations.h>

#include <unicode/uchar.h>

namespace tessra::classic_util {

namespace {

std::optional<QStringList> selected(QStringView text, bool (*keep)(QStringView))
{
    QStringList found;
    for (const QString& sequence : composedCharacterSequences(text)) {
        if (keep(sequence))
            found.append(sequence);
    }
    // Absent rather than an empty list, so callers can test the result itself for a finding.
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace

std::optional<StringValidationError::Error> StringValidator::validate(QStringView text, qsizetype maxLength)
{
    const qsizetype count = composedCharacterCount(text);
    // A text of exactly maxLength sequences passes; with a limit of 3, four give invalidLength {
    // 4, 3 }.
    if (count > maxLength)
        return StringValidationError::invalidLength { count, maxLength };
    if (const auto emoji = emojiCharacters(text))
        return StringValidationError::invalidString { emoji->join(QString()) };
    // Runs after the emoji check, so an emoji stored as a surrogate pair is reported as an emoji.
    if (const auto pairs = surrogatePairCharacters(text))
        return StringValidationError::invalidString { pairs->join(QString()) };
    return std::nullopt;
}

qsizetype StringValidator::composedCharacterCount(QStringView text)
{
    return composedCharacterSequences(text).size();
}

std::optional<QStringList> StringValidator::emojiCharacters(QStringView text)
{
    return selected(text, isEmoji);
}

std::optional<QStringList> StringValidator::surrogatePairCharacters(QStringView text)
{
    return surrogatePairs(text);
}

bool StringValidator::isEmoji(QStringView sequence)
{
    // ASCII digits, '#' and '*' carry the Unicode emoji property, so alone they must be excluded
    // here. A keycap sequence such as '1' U+FE0F U+20E3 is longer and still counts.
    if (sequence.isEmpty() || (sequence.size() == 1 && sequence[0].unicode() <= 0x39))
        return false;
    for (const char32_t codePoint : sequence.toUcs4()) {
        const auto c = static_cast<UChar32>(codePoint);
        if (!u_hasBinaryProperty(c, UCHAR_EMOJI) && !u_hasBinaryProperty(c, UCHAR_EMOJI_COMPONENT))
            return false;
    }
    return true;
}

} // namespace tessra::classic_util
