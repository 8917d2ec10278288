#pragma once

#include <QString>

namespace tessra::classic_util {

// The older windows' lookup in the "Localizable" table: the table's entry for
// the key (even an empty one), else the key's built-in text, else the key itself.
class QRVLocalizedString {
public:
    static QString localizedStringWithKey(const QString& key);
};

} // namespace tessra::classic_util
