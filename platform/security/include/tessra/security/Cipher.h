#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessra::security {

// AES with a 128-bit key in electronic-codebook mode with PKCS#7 padding, no IV.
// Every failure (a key that is not 16 bytes, a ciphertext whose length is not a
// multiple of 16, padding that does not check out) is std::nullopt; nothing is logged.
inline constexpr qsizetype aes128KeyLength = 16;
inline constexpr qsizetype aesBlockLength = 16;

std::optional<QByteArray> aes128EcbEncrypt(QByteArrayView key, QByteArrayView plaintext);
std::optional<QByteArray> aes128EcbDecrypt(QByteArrayView key, QByteArrayView ciphertext);

} // namespace tessra::security
