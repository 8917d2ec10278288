/*
 * Builds a password character by character from four classes, then shuffles it; a failed draw in
 * the loop discards everything and returns an empty text.
 */
#include <tessra/classic_util/QRVPasswordGenerator.h>

#include <tessra/classic_util/StringOperations.h>

#include <tessra/security/SecureRandom.h>

#include <array>

namespace tessra::classic_util {

namespace {

// Without the look-alikes i, l, o, v, w, I, L, O, 0 and 1.
constexpr std::array<QStringView, 4> characterClasses {
    u"abcdefghjkmnpqrstuxyz",
    u"ABCDEFGHJKMNPQRSTUVWXYZ",
    u"23456789",
    u"!#%-=@+*?",
};

} // namespace

QString QRVPasswordGenerator::generate()
{
    return generateWithLength(16);
}

QString QRVPasswordGenerator::generateWithLength(std::size_t length)
{
    QString password;
    password.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length; ++i) {
        // Positions 0 to 3 take one class each, so from length 4 on all classes occur; length 2
        // gets just lower and upper case.
        std::size_t characterClass = i;
        if (i >= characterClasses.size()) {
            const auto drawn = security::randomBelow(characterClasses.size());
            if (!drawn)
                return {};
            characterClass = *drawn;
        }
        const auto character = pickupCharacterRandomly(characterClasses[characterClass]);
        if (!character)
            return {};
        password.append(*character);
    }
    // Without the shuffle, the first four positions would always show their class.
    return shuffle(password);
}

} // namespace tessra::classic_util
