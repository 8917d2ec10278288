/*
 * Resolves a key in up to three steps, each tried only when the one before has no entry, so a
 * present but empty text ends the search.
 */
#include <tessra/classic_util/QRVLocalizedString.h>

#include <tessra/classic_texts/LocalizedBundle.h>

namespace tessra::classic_util {

QString QRVLocalizedString::localizedStringWithKey(const QString& key)
{
    if (const classic_texts::LocalizedTable* table = classic_texts::LocalizedBundle::table()) {
        if (std::optional<QString> text = table->entry(key))
            return *std::move(text);
    }
    return classic_texts::builtInText(key).value_or(key);
}

} // namespace tessra::classic_util
