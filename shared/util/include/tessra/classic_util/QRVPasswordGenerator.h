#pragma once

#include <tessra/classic_util/StringOperations.h>

#include <QString>

#include <cstddef>
#include <optional>

namespace tessra::classic_util {

// Proposes passwords for item mails: the first four characters come one from each
// class (lower case, upper case, digit, symbol; without look-alikes such as l, I,
// O, 0 and 1), the rest from random classes, then the whole is shuffled. Secure
// random throughout unless another source is given; absent when the random
// source fails, so that no short or empty password is ever proposed.
class QRVPasswordGenerator {
public:
    static std::optional<QString> generate();
    static std::optional<QString> generateWithLength(std::size_t length);
    static std::optional<QString> generateWithLength(std::size_t length, const RandomBelow& random);
};

} // namespace tessra::classic_util
