/*
 * Encrypts text as UTF-8 under an AES-128 key made from a string, and turns cipher text back into
 * text.
 */
#include "tessra/classic_auth/StringCipher.h"

#include <tessra/security/Cipher.h>

#include <QStringDecoder>

namespace tessra::classic_auth {

Aes128EcbStringCipher::Aes128EcbStringCipher(const QString& keyString)
{
    // A zero-filled key buffer, as a C string copy of the key would give.
    key_ = keyString.toUtf8().left(security::aes128KeyLength);
    // A 3-byte key gets 13 zero bytes here. A longer one was already cut to 16 bytes, so the count
    // cannot go negative.
    key_.append(QByteArray(security::aes128KeyLength - key_.size(), '\0'));
}

std::optional<QByteArray> Aes128EcbStringCipher::encrypt(const QString& text) const
{
    return security::aes128EcbEncrypt(key_, text.toUtf8());
}

std::optional<QString> Aes128EcbStringCipher::decrypt(const QByteArray& cipherText) const
{
    const std::optional<QByteArray> plain = security::aes128EcbDecrypt(key_, cipherText);
    if (!plain) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*plain);
    // Decrypted bytes that are not valid UTF-8 give none, not text with replacement characters.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace tessra::classic_auth
