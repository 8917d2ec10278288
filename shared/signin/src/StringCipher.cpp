/*
 * Implements the string cipher with the AES-256 helpers of classic_util, one for each direction,
 * and hands their optional results on unchanged.
 */
#include "tessra/classic_auth/StringCipher.h"

#include <tessra/classic_util/LocalCipher.h>

namespace tessra::classic_auth {

std::optional<QByteArray> LocalStringCipher::encrypt(const QString& text) const
{
    return classic_util::dataWithAES256Encrypt(QStringView(text));
}

std::optional<QString> LocalStringCipher::decrypt(const QByteArray& cipherText) const
{
    return classic_util::stringWithAES256Decrypt(cipherText);
}

} // namespace tessra::classic_auth
