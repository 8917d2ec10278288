/*
 * Validators that judge the whole text on every change and answer only Acceptable or Invalid, with
 * no intermediate state. One allows a fixed set of ASCII characters, the other a signed 32-bit
 * integer with optional white space around it.
 */
#include "tessra/classic_controls/TextFormatters.h"

#include <tessra/appkit/Beeper.h>

#include <QStringView>

#include <array>
#include <limits>

namespace tessra::classic_controls {

namespace {

constexpr char16_t passwordSymbols[] = u"_#$%&()*+,-./:;<=>?@[]^_{|}~!";

const std::array<bool, 128>& passwordCharacters()
{
    // Built on the first call and then reused, so each check is a single array lookup.
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> allowed {};
        for (char16_t c = u'a'; c <= u'z'; ++c) {
            allowed[c] = true;
        }
        for (char16_t c = u'A'; c <= u'Z'; ++c) {
            allowed[c] = true;
        }
        for (char16_t c = u'0'; c <= u'9'; ++c) {
            allowed[c] = true;
        }
        // The view ends before the terminating null, so character 0 stays refused.
        for (const char16_t c : std::u16string_view(passwordSymbols)) {
            allowed[c] = true;
        }
        return allowed;
    }();
    return table;
}

// White space and line breaks, which the scanner skips.
bool isSkipped(QChar character)
{
    return character.isSpace() || character.category() == QChar::Separator_Line
        || character.category() == QChar::Separator_Paragraph;
}

} // namespace

OnlyPasswordValueFormatter::OnlyPasswordValueFormatter(QObject* parent)
    : QValidator(parent)
{
}

bool OnlyPasswordValueFormatter::isPasswordCharacter(QChar character)
{
    const char16_t unit = character.unicode();
    // The range check must come first, as the table has only 128 entries.
    return unit < 128 && passwordCharacters()[unit];
}

bool OnlyPasswordValueFormatter::isPartialStringValid(const QString& partialString)
{
    for (const QChar character : partialString) {
        if (!isPasswordCharacter(character)) {
            return false;
        }
    }
    // Empty text passes too.
    return true;
}

QValidator::State OnlyPasswordValueFormatter::validate(QString& input, int&) const
{
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

OnlyIntegerValueFormatter::OnlyIntegerValueFormatter(QObject* parent)
    : QValidator(parent)
{
}

// Accepts white space, one optional sign, at least one digit and white space, in that order. Empty
// text is valid, but white space or a sign alone is not.
bool OnlyIntegerValueFormatter::isPartialStringValid(const QString& partialString)
{
    if (partialString.isEmpty()) {
        return true;
    }
    qsizetype at = 0;
    const qsizetype length = partialString.size();
    while (at < length && isSkipped(partialString[at])) {
        ++at;
    }
    bool negative = false;
    if (at < length && (partialString[at] == u'+' || partialString[at] == u'-')) {
        negative = partialString[at] == u'-';
        ++at;
    }
    const qsizetype digitsStart = at;
    qint64 magnitude = 0;
    while (at < length && partialString[at] >= u'0' && partialString[at] <= u'9') {
        magnitude = magnitude * 10 + (partialString[at].unicode() - u'0');
        // A value that no 32-bit integer holds is refused rather than clamped.
        const qint64 limit
            = negative ? -qint64(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
        // Checked after each digit, so the 64-bit magnitude never grows far enough to overflow.
        // "-2147483648" passes, while "2147483648" fails at its last digit because the positive
        // limit is one lower.
        if (magnitude > limit) {
            return false;
        }
        ++at;
    }
    // No digit was read, as in "-" or "abc".
    if (at == digitsStart) {
        return false;
    }
    while (at < length && isSkipped(partialString[at])) {
        ++at;
    }
    // Anything left over makes the text invalid: "12 " passes, "12a" and "1 2" do not.
    return at == length;
}

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int&) const
{
    if (isPartialStringValid(input)) {
        return Acceptable;
    }
    // Refused input is signalled with a sound; the password validator stays silent.
    appkit::beep();
    return Invalid;
}

} // namespace tessra::classic_controls
