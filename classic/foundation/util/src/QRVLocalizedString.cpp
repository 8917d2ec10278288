#include <tessra/classic_util/QRVLocalizedString.h>

#include <tessra/classic_texts/LocalizedBundle.h>

namespace tessra::classic_util {

QString QRVLocalizedString::localizedStringWithKey(const QString& key)
{
    return classic_texts::localizedString(classic_texts::LocalizedBundle::table(), key, QString());
}

} // namespace tessra::classic_util
