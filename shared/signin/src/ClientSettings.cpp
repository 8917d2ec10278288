/*
 * Turns one host's configuration dictionary into the settings of the REST client, the push server
 * and the AFP client. The make() functions of the API and AFP settings return null when a required
 * entry is missing or malformed, while a bad push server entry only falls back to the default
 * server. Finished settings are handed out as const. configureRestClient() then applies them to a
 * backend client and lets the authenticator add the device secret of the stored account.
 */
#include "tessra/classic_auth/ClientSettings.h"

#include "AuthLog.h"
#include "tessra/classic_auth/Authenticator.h"
#include "tessra/classic_auth/UserSecretInfo.h"

#include <QRegularExpression>
#include <QUrl>

namespace tessra::classic_auth {
namespace {

std::optional<QString> stringAt(const foundation::Dictionary& dictionary, const QString& key)
{
    const foundation::Value* value = dictionary.find(key);
    if (!value || !value->isString()) {
        return std::nullopt;
    }
    return *value->asString();
}

} // namespace

// Only a number equal to 1 counts as set. A missing entry, a value that is not a number and a
// number such as 0 or 2 all give false, so the certificate check is not relaxed by accident.
bool configurationFlag(const foundation::Value* value)
{
    if (!value) {
        return false;
    }
    const foundation::Number* number = value->asNumber();
    return number && number->toDouble() == 1.0;
}

std::shared_ptr<const APIClientSettings> APIClientSettings::make(const foundation::Dictionary& dictionary)
{
    std::shared_ptr<APIClientSettings> settings(new APIClientSettings());
    // Each key is paired with the field it fills, and the first one that is missing or not a
    // string gives up the whole object. Only the type is checked: an empty string is accepted.
    for (const auto& [key, field] : { std::pair { QStringLiteral("scheme"), &settings->scheme_ },
             std::pair { QStringLiteral("host"), &settings->host_ },
             std::pair { QStringLiteral("client_id"), &settings->clientID_ },
             std::pair { QStringLiteral("client_secret"), &settings->clientSecret_ } }) {
        std::optional<QString> value = stringAt(dictionary, key);
        if (!value) {
            TESSRA_LOG_ERROR(authLogger(QStringLiteral("APIClientSettings")), "init(with:)",
                QStringLiteral("[APIClientSettings] Invalid dictionary format"));
            return nullptr;
        }
        *field = std::move(*value);
    }
    settings->allowInvalidSSLCertificate_
        = configurationFlag(dictionary.find(QStringLiteral("allow_invalid_ssl_certificate")));
    // This step cannot fail, so a wrong push entry does not make the host unusable.
    settings->pushServer_ = PushServerSettings::make(dictionary);
    return settings;
}

// The fallback is a fresh default object, so a scheme already read is not mixed with the default
// host. With neither key, or with "wss" alone, the defaults stand; "ws" alone is refused, and a
// host alone keeps the default encryption.
PushServerSettings PushServerSettings::make(const foundation::Dictionary& dictionary)
{
    const auto invalid = [](const QString& what) {
        TESSRA_LOG_ERROR(authLogger(QStringLiteral("APIClientSettings")), "init(with:)",
            QStringLiteral("[APIClientSettings] Invalid %1; the default push server is used").arg(what));
        return PushServerSettings {};
    };
    PushServerSettings settings;
    const foundation::Value* scheme = dictionary.find(QStringLiteral("push_scheme"));
    if (scheme) {
        const QString* text = scheme->asString();
        if (!text || (*text != QStringLiteral("wss") && *text != QStringLiteral("ws"))) {
            return invalid(QStringLiteral("push_scheme"));
        }
        // Has to be settled before the host is read, because the port used when none is given
        // depends on it.
        settings.encrypted = *text == QStringLiteral("wss");
    }
    const foundation::Value* host = dictionary.find(QStringLiteral("push_host"));
    if (!host) {
        // The build's server speaks TLS only.
        return settings.encrypted ? settings : invalid(QStringLiteral("push_scheme without push_host"));
    }
    const QString* text = host->asString();
    // The leading "//" makes QUrl read the text as host and port: "push.example:8443" gives the
    // host "push.example" and the port 8443. Without it the part before the colon would be taken
    // for a scheme.
    const QUrl parsed(QStringLiteral("//") + (text ? *text : QString()), QUrl::StrictMode);
    if (!text || text->isEmpty() || !parsed.isValid() || parsed.host().isEmpty() || !parsed.path().isEmpty()
        || !parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment() || parsed.port() == 0) {
        return invalid(QStringLiteral("push_host"));
    }
    settings.host = parsed.host();
    // Without a port in the text this gives 443 for "wss" and 80 for "ws". QUrl accepts no port
    // above 65535, so the cast loses nothing.
    settings.port = static_cast<quint16>(parsed.port(settings.encrypted ? 443 : 80));
    if (!settings.encrypted) {
        TESSRA_LOG_WARNING(authLogger(QStringLiteral("APIClientSettings")), "init(with:)",
            QStringLiteral("[APIClientSettings] The push server %1 is reached without TLS").arg(*text));
    }
    return settings;
}

// Reduces the configured host to its bare name when it has no port. A host such as
// "files.example:8443", or text that does not parse as a host, comes back exactly as configured.
QString APIClientSettings::webFQDN() const
{
    const QUrl url(QStringLiteral("https://") + host_, QUrl::StrictMode);
    if (!url.isValid() || url.port() != -1 || url.host().isEmpty()) {
        return host_;
    }
    return url.host();
}

RestClientSettings APIClientSettings::restClientSettings() const
{
    return { scheme_, host_, clientID_, clientSecret_, allowInvalidSSLCertificate_ };
}

// The device secret is looked up under the stored login and the host text as configured, including
// a port if it has one. Without a stored account that step is left out, and the client gets only
// the settings and the credential from the keychain.
void APIClientSettings::configureRestClient(
    BackendClient& client, const UserSecretStore& userSecrets, Authenticator& authenticator) const
{
    client.setSettings(restClientSettings());
    client.setNeedsToPersistentCredential(true);
    client.prepareCredentialFromKeychain();
    if (const std::optional<UserSecretInfo> account = userSecrets.get()) {
        authenticator.restoreDeviceSecret(account->login, host_);
    }
}

QString APIClientSettings::description() const
{
    // The client secret is masked because this text may end up in a log. Passing the values in a
    // single arg() call also keeps a "%1" inside one of them from being replaced by the next.
    return QStringLiteral(
        "<APIClientSettings :{ scheme=%1, host=%2, clientID=%3, clientSecret=********, allowInvalidSSLCertificate=%4}>")
        .arg(scheme_, host_, clientID_, allowInvalidSSLCertificate_ ? QStringLiteral("true") : QStringLiteral("false"));
}

// Checks the form and not the range of a port: "+443" gives 443, "-1" gives -1 and "70000" gives
// 70000. An empty text, a blank in front or a trailing letter gives none.
std::optional<qint64> parseDecimalPort(const QString& text)
{
    // Anchored on the whole text: "$" alone also matches before a final line feed.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!decimal.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // toLongLong refuses a leading "+", so it is dropped here.
    const qint64 value = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok, 10);
    // The pattern has already ensured a sign and digits, so only a number too large for 64 bits
    // fails here.
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// Both "stone_host_port" and "stone_sport" must be strings, so a port written as a JSON number is
// refused. The health check entries are optional and never refuse the host.
std::shared_ptr<const AFPClientSettings> AFPClientSettings::make(const foundation::Dictionary& dictionary)
{
    const logging::Logger logger = authLogger(QStringLiteral("AFPClientSettings"));
    const std::optional<QString> hostPort = stringAt(dictionary, QStringLiteral("stone_host_port"));
    const std::optional<QString> securePort = stringAt(dictionary, QStringLiteral("stone_sport"));
    if (!hostPort || !securePort) {
        TESSRA_LOG_ERROR(logger, "init(with:)", QStringLiteral("[AFPClientSettings] Invalid dictionary format"));
        return nullptr;
    }
    // The parsed number is dropped: this is only a check, and the text itself is stored and parsed
    // again by securePort().
    if (!parseDecimalPort(*securePort)) {
        TESSRA_LOG_ERROR(logger, "init(with:)",
            QStringLiteral("[AFPClientSettings] stoneSPort is nil. You should set a stone_sport."));
        return nullptr;
    }
    std::shared_ptr<AFPClientSettings> settings(new AFPClientSettings());
    settings->stoneHostPort_ = *hostPort;
    settings->stoneSPort_ = *securePort;
    // A boolean only: unlike the certificate flag, a number 1 is no "true" here.
    const foundation::Value* healthCheck = dictionary.find(QStringLiteral("stone_health_check"));
    const foundation::Number* healthCheckFlag = healthCheck ? healthCheck->asNumber() : nullptr;
    settings->stoneEnableHelthCheck_ = healthCheckFlag && healthCheckFlag->isBoolean() && healthCheckFlag->toBool();
    // The text is taken over unchecked, and a missing entry leaves it empty, even when the health
    // check is on.
    settings->stoneHelthCheckPort_
        = stringAt(dictionary, QStringLiteral("stone_health_check_port")).value_or(QString());
    return settings;
}

// Settings built by make() have already passed this same parse, so the 0 is not reached for them.
// The range is still unchecked, and a caller that needs a real port has to test it.
qint64 AFPClientSettings::securePort() const
{
    return parseDecimalPort(stoneSPort_).value_or(0);
}

QString AFPClientSettings::description() const
{
    return QStringLiteral(
        "<AFPClientSettings :{ stoneHostPort=%1, stoneSPort=%2, stoneEnableHelthCheck=%3, stoneHelthCheckPort=%4}>")
        .arg(stoneHostPort_, stoneSPort_, stoneEnableHelthCheck_ ? QStringLiteral("true") : QStringLiteral("false"),
            stoneHelthCheckPort_);
}

} // namespace tessra::classic_auth
