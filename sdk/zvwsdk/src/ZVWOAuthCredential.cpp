/*
 * Builds an OAuth credential from a token answer, a stored dictionary or a keyed archive, and
 * writes it back in the last two forms. The three readers check their required keys first and end
 * in a malformed error rather than hand out a half-filled credential. They then meet in one
 * constructor, which brings the expiration to UTC. The writers and readers share the key names, so
 * a change of name or form on one side has to be made on the other.
 */
#include "tessra/zvwsdk/ZVWOAuthCredential.h"

#include "tessra/zvwsdk/ZVWErrors.h"

#include <QTimeZone>

#include <cmath>

namespace tessra::zvwsdk {

using foundation::Dictionary;
using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

// These names double as storage keys: a renamed required key would make the credentials already
// stored fail as malformed.
const QString kAccessToken = QStringLiteral("access_token");
const QString kTokenType = QStringLiteral("token_type");
const QString kRefreshToken = QStringLiteral("refresh_token");
// Found in the stored forms only. A token answer gives "created_at" and "expires_in" instead, from
// which the moment is computed.
const QString kExpiration = QStringLiteral("expiration");
const QString kLogin = QStringLiteral("login");
const QString kEmail = QStringLiteral("email");

Error malformed(const QString& what)
{
    return Error::withDescription(
        kURLErrorDomain, URLErrorBadServerResponse, QStringLiteral("The credential is malformed: ") + what);
}

// Null stands both for a missing key and for a value of another type, so callers need one check
// for the two.
const QString* string(const Dictionary& dictionary, const QString& key)
{
    const Value* value = dictionary.find(key);
    return value != nullptr ? value->asString() : nullptr;
}

std::optional<double> number(const Dictionary& dictionary, const QString& key)
{
    const Value* value = dictionary.find(key);
    // A boolean is carried by the number type too; without this test a JSON true would pass as a
    // count of seconds.
    if (value == nullptr || value->asNumber() == nullptr || value->asNumber()->isBoolean()) {
        return std::nullopt;
    }
    const double result = value->asNumber()->toDouble();
    return std::isfinite(result) ? std::optional<double>(result) : std::nullopt;
}

// A null value reads as none, which is how the null email written by toDictionary comes back as no
// email.
std::optional<QString> optionalString(const Dictionary& dictionary, const QString& key)
{
    const QString* text = string(dictionary, key);
    return text != nullptr ? std::optional<QString>(*text) : std::nullopt;
}

} // namespace

ZVWOAuthCredential::ZVWOAuthCredential(QString accessToken, QString refreshToken, QDateTime expiration, QString login,
    std::optional<QString> email, QString tokenType)
    : m_accessToken(std::move(accessToken))
    , m_refreshToken(std::move(refreshToken))
    , m_expiration(expiration.toUTC())
    , m_login(std::move(login))
    , m_email(std::move(email))
    , m_tokenType(std::move(tokenType))
{
}

Result<ZVWOAuthCredential> ZVWOAuthCredential::fromTokenAnswer(const Dictionary& answer)
{
    const QString* access = string(answer, kAccessToken);
    const QString* refresh = string(answer, kRefreshToken);
    const QString* login = string(answer, kLogin);
    const auto expiresIn = number(answer, QStringLiteral("expires_in"));
    const auto createdAt = number(answer, QStringLiteral("created_at"));
    // An empty access token is refused here, while an empty refresh token or login passes: for
    // those two only the presence of a string is checked.
    if (access == nullptr || access->isEmpty() || refresh == nullptr || login == nullptr || !expiresIn || !createdAt) {
        return malformed(QStringLiteral("the token answer lacks a key"));
    }
    // Both numbers are in seconds and are added before the change to milliseconds: 1700000000 +
    // 3600 gives 1700003600, stored as 1700003600000.
    const QDateTime expiration
        = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((*createdAt + *expiresIn) * 1000.0), QTimeZone::utc());
    return ZVWOAuthCredential(*access, *refresh, expiration, *login, optionalString(answer, kEmail),
        optionalString(answer, kTokenType).value_or(QStringLiteral("Bearer")));
}

QString ZVWOAuthCredential::description() const
{
    // The tokens are left out so that the text can go to a log. The three-argument form of arg
    // fills the places in one pass, so a login holding "%2" is not itself replaced.
    return QStringLiteral("<ZVWOAuthCredential login=%1 email=%2 expiration=%3 accessToken=<masked> "
                          "refreshToken=<masked>>")
        .arg(m_login, m_email.value_or(QStringLiteral("(none)")), m_expiration.toString(Qt::ISODate));
}

Dictionary ZVWOAuthCredential::toDictionary() const
{
    Dictionary::Storage entries { { kAccessToken, m_accessToken }, { kTokenType, m_tokenType },
        { kRefreshToken, m_refreshToken }, { kExpiration, Value(m_expiration) }, { kLogin, m_login } };
    // The key is written even without an email, as null.
    entries.emplace(kEmail, m_email ? Value(*m_email) : Value::null());
    return Dictionary(std::move(entries));
}

Result<ZVWOAuthCredential> ZVWOAuthCredential::fromDictionary(const Dictionary& dictionary)
{
    const QString* access = string(dictionary, kAccessToken);
    const QString* refresh = string(dictionary, kRefreshToken);
    const QString* login = string(dictionary, kLogin);
    const QString* expiration = string(dictionary, kExpiration);
    const Value* date = dictionary.find(kExpiration);
    QDateTime when;
    // The date may come back as text or as a date value, so both are read. Text that does not
    // parse leaves `when` invalid, and the check below refuses it.
    if (expiration != nullptr) {
        when = QDateTime::fromString(*expiration, Qt::ISODateWithMs);
    } else if (date != nullptr && date->asDate() != nullptr) {
        when = *date->asDate();
    }
    if (access == nullptr || refresh == nullptr || login == nullptr || !when.isValid()) {
        return malformed(QStringLiteral("a stored credential lacks a key"));
    }
    return ZVWOAuthCredential(*access, *refresh, when, *login, optionalString(dictionary, kEmail),
        optionalString(dictionary, kTokenType).value_or(QStringLiteral("Bearer")));
}

void ZVWOAuthCredential::encode(foundation::KeyedEncoder& encoder) const
{
    encoder.encodeString(kAccessToken, m_accessToken);
    encoder.encodeString(kTokenType, m_tokenType);
    encoder.encodeString(kRefreshToken, m_refreshToken);
    encoder.encodeObject(kExpiration, Value(m_expiration));
    encoder.encodeString(kLogin, m_login);
    encoder.encodeString(kEmail, m_email);
}

// Reads what encode wrote; email and token type may be absent, the other four may not.
Result<ZVWOAuthCredential> ZVWOAuthCredential::decode(const foundation::KeyedDecoder& decoder)
{
    const auto access = decoder.decodeString(kAccessToken);
    const auto refresh = decoder.decodeString(kRefreshToken);
    const auto login = decoder.decodeString(kLogin);
    const auto expiration = decoder.decodeDate(kExpiration);
    if (!access || !refresh || !login || !expiration) {
        return malformed(QStringLiteral("the archive lacks a key"));
    }
    return ZVWOAuthCredential(*access, *refresh, *expiration, *login, decoder.decodeString(kEmail),
        decoder.decodeString(kTokenType).value_or(QStringLiteral("Bearer")));
}

} // namespace tessra::zvwsdk
