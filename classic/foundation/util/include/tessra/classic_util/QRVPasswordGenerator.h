#pragma once

#include <QString>

#include <cstddef>

namespace tessra::classic_util {

// Proposes passwords for item mails: the first four characters come one from each
// class (lower case, upper case, digit, symbol; without look-alikes such as l, I,
// O, 0 and 1), the rest from random classes, then the whole is shuffled. Secure
// random throughout; the empty text when the random source fails.
class QRVPasswordGenerator {
public:
    static QString generate();
    static QString generateWithLength(std::size_t length);
};

} // namespace tessra::classic_util
