#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessra::classic_auth {

// The local cipher as the stored login and the per-host configuration use it:
// a string's UTF-8 bytes to cipher text, and back. Failures are none.
class StringCipher {
public:
    virtual ~StringCipher() = default;
    virtual std::optional<QByteArray> encrypt(const QString& text) const = 0;
    // None when deciphering fails or the plaintext is not valid UTF-8.
    virtual std::optional<QString> decrypt(const QByteArray& cipherText) const = 0;
};

// AES-128 in ECB mode with PKCS#7 padding whose key is the first 16 bytes of
// the UTF-8 key string (the build's key string has 32 characters).
class Aes128EcbStringCipher final : public StringCipher {
public:
    explicit Aes128EcbStringCipher(const QString& keyString);
    std::optional<QByteArray> encrypt(const QString& text) const override;
    std::optional<QString> decrypt(const QByteArray& cipherText) const override;

private:
    QByteArray key_;
};

} // namespace tessra::classic_auth
