#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The classic client's local cipher for stored values (the stored login, the
// per-host configuration file "hosts.dat"): AES-128-ECB with PKCS#7 padding and
// no IV, keyed by the first 16 bytes of the build setting TESSRA_LOCAL_CIPHER_KEY.
// Every failure is an absent result; nothing is logged.
namespace tessra::classic_util {

// The 16-byte AES key taken from the key string.
QByteArrayView localCipherKey();

// The text's UTF-8 bytes, enciphered; absent when the text does not convert
// without loss (a lone surrogate) or the cipher fails.
std::optional<QByteArray> dataWithAES256Encrypt(QStringView text);
// The bytes, enciphered: the length rounded up to the next multiple of 16, a
// whole block more when it already is one.
std::optional<QByteArray> dataWithAES256Encrypt(QByteArrayView data);

// The deciphered bytes read as UTF-8; absent when the length is not a positive
// multiple of 16, the padding does not check out, or the plaintext is not UTF-8.
std::optional<QString> stringWithAES256Decrypt(QByteArrayView ciphertext);

} // namespace tessra::classic_util
