/*
 * Hands the localized table, the key and its built-in text, or an empty string without one, to the
 * lookup.
 */
#include <tessra/classic_util/QRVLocalizedString.h>

#include <tessra/classic_texts/LocalizedBundle.h>

namespace tessra::classic_util {

QString QRVLocalizedString::localizedStringWithKey(const QString& key)
{
    return classic_texts::localizedString(
        classic_texts::LocalizedBundle::table(), key, classic_texts::builtInText(key).value_or(QString()));
}

} // namespace tessra::classic_util
