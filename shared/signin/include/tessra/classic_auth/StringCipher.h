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

// The classic client's local cipher, keyed by the build's key string.
class LocalStringCipher final : public StringCipher {
public:
    std::optional<QByteArray> encrypt(const QString& text) const override;
    std::optional<QString> decrypt(const QByteArray& cipherText) const override;
};

} // namespace tessra::classic_auth
