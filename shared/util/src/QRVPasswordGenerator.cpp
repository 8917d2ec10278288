/*
 * Builds a random password from four character classes. The first four places take one class each,
 * later places draw a class at random, and a final shuffle removes that fixed order. One failed
 * draw makes the whole result absent.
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

std::optional<QString> QRVPasswordGenerator::generate()
{
    return generateWithLength(16);
}

std::optional<QString> QRVPasswordGenerator::generateWithLength(std::size_t length)
{
    return generateWithLength(length, security::randomBelow);
}

std::optional<QString> QRVPasswordGenerator::generateWithLength(std::size_t length, const RandomBelow& random)
{
    QString password;
    password.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length; ++i) {
        // A length below four covers only that many classes, and a length of zero gives an empty
        // password.
        std::size_t characterClass = i;
        if (i >= characterClasses.size()) {
            const auto drawn = random(characterClasses.size());
            // The source is supplied by the caller, so its result is checked before it is used as
            // an array index.
            if (!drawn || *drawn >= characterClasses.size())
                return std::nullopt;
            characterClass = *drawn;
        }
        const auto character = pickupCharacterRandomly(characterClasses[characterClass], random);
        if (!character)
            return std::nullopt;
        password.append(*character);
    }
    // Without this, the first character would always be a lower-case letter and the third always a
    // digit.
    return shuffle(password, random);
}

} // namespace tessra::classic_util
