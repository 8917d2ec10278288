/*
 * Encrypts text or bytes with AES-128 in ECB mode under one built-in key, and decrypts back to
 * text. The 256 in the function names does not match the key length used. The text overload
 * converts to bytes and then calls the byte overload.
 */
#include <tessra/classic_util/LocalCipher.h>
#include <tessra/classic_util/LocalCipherKey.h>

#include "Utf8.h"

#include <tessra/security/Cipher.h>

namespace tessra::classic_util {

QByteArrayView localCipherKey()
{
    // A view of the key string's first bytes, without a copy; the string must hold at least that
    // many.
    return QByteArrayView(localCipherKeyString, security::aes128KeyLength);
}

std::optional<QByteArray> dataWithAES256Encrypt(QStringView text)
{
    const auto bytes = losslessUtf8(text);
    if (!bytes)
        return std::nullopt;
    return dataWithAES256Encrypt(QByteArrayView(*bytes));
}

std::optional<QByteArray> dataWithAES256Encrypt(QByteArrayView data)
{
    return security::aes128EcbEncrypt(localCipherKey(), data);
}

std::optional<QString> stringWithAES256Decrypt(QByteArrayView ciphertext)
{
    const auto plaintext = security::aes128EcbDecrypt(localCipherKey(), ciphertext);
    if (!plaintext)
        return std::nullopt;
    return strictUtf8(*plaintext);
}

} // namespace tessra::classic_util
