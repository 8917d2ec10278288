#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

namespace tessra::classic_util {

namespace StringValidationError {
// The offending composed character sequences, in text order, joined.
struct invalidString {
    QString characters;
    bool operator==(const invalidString&) const = default;
};
struct invalidLength {
    qsizetype count;
    qsizetype maximum;
    bool operator==(const invalidLength&) const = default;
};
using Error = std::variant<invalidString, invalidLength>;
} // namespace StringValidationError

// Checks comment texts: length in composed characters first, then emoji, then
// other characters outside the Basic Multilingual Plane.
class StringValidator {
public:
    // Absent when the text passes.
    static std::optional<StringValidationError::Error> validate(QStringView text, qsizetype maxLength);

    static qsizetype composedCharacterCount(QStringView text);
    static std::optional<QStringList> emojiCharacters(QStringView text);
    static std::optional<QStringList> surrogatePairCharacters(QStringView text);

    // One composed character sequence. A single unit up to U+0039 (digits, "#", "*"
    // and everything before) is never an emoji; otherwise every code point must be
    // an emoji or an emoji component (joiners, variation selectors, keycaps, skin
    // tones, tags), as the system emoji font covers them.
    static bool isEmoji(QStringView sequence);
};

} // namespace tessra::classic_util
