#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessra::zvwsdk {

// The OAuth credential of a signed-in user. Archived (keyed archive, and the
// JSON form kept in the keychain) with the keys "access_token",
// "token_type", "refresh_token", "expiration", "login" and "email". The
// description names login and expiration and masks both tokens.
class ZVWOAuthCredential {
public:
    ZVWOAuthCredential(QString accessToken, QString refreshToken, QDateTime expiration, QString login,
        std::optional<QString> email = std::nullopt, QString tokenType = QStringLiteral("Bearer"));

    // From the token endpoint's answer; an error when a key is missing or of
    // the wrong type.
    static foundation::Result<ZVWOAuthCredential> fromTokenAnswer(const foundation::Dictionary& answer);

    const QString& accessToken() const { return m_accessToken; }
    const QString& tokenType() const { return m_tokenType; }
    const QString& refreshToken() const { return m_refreshToken; }
    const QDateTime& expiration() const { return m_expiration; }
    const QString& login() const { return m_login; }
    const std::optional<QString>& email() const { return m_email; }
    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const { return m_expiration <= now; }

    QString description() const;

    foundation::Dictionary toDictionary() const;
    static foundation::Result<ZVWOAuthCredential> fromDictionary(const foundation::Dictionary& dictionary);

    static QString archiveClassName() { return QStringLiteral("ZVWOAuthCredential"); }
    void encode(foundation::KeyedEncoder& encoder) const;
    static foundation::Result<ZVWOAuthCredential> decode(const foundation::KeyedDecoder& decoder);

    bool operator==(const ZVWOAuthCredential& other) const = default;

private:
    QString m_accessToken;
    QString m_refreshToken;
    QDateTime m_expiration;
    QString m_login;
    std::optional<QString> m_email;
    QString m_tokenType;
};

} // namespace tessra::zvwsdk
