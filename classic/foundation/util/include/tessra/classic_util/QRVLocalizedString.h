#pragma once

#include <QString>

namespace tessra::classic_util {

// The older windows' lookup in the "Localizable" table: the table's entry for
// the key (even an empty one), else the key's built-in text (even an empty one),
// else, for a key the program does not know, the key itself.
class QRVLocalizedString {
public:
    static QString localizedStringWithKey(const QString& key);
};

} // namespace tessra::classic_util
