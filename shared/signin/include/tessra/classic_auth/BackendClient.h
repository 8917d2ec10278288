#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tessra::classic_auth {

// The URL-loading error domain and the code of a cancelled request.
inline const QString urlErrorDomain = QStringLiteral("NSURLErrorDomain");
inline constexpr qint64 urlErrorCancelled = -999;
inline constexpr qint64 urlErrorBadServerResponse = -1011;

inline bool isCancelledRequest(const foundation::Error& error)
{
    return error.domain() == urlErrorDomain && error.code() == urlErrorCancelled;
}

// What the backend library's client is given for one host.
struct RestClientSettings {
    QString scheme;
    QString host;
    QString clientID;
    QString clientSecret;
    bool allowInvalidCertificates = false;
};

// The sign-in request's parameter.
struct AuthParameter {
    QString username;
    QString password;
    std::optional<QString> team;
    std::optional<QString> onetimeToken;
};

// What the sign-in relies on of an issued credential; the tokens stay inside
// the backend library.
struct OAuthCredential {
    QString login;
    std::optional<QString> email;
    QDateTime expiration;
};

// The backend library's own tests on one of its errors.
struct BackendErrorTraits {
    bool isTessraErrorDomain = false;
    bool isCannotLoginWithOverlappedEmailError = false;
    bool isOnetimeTokenRequiredError = false;
    bool isDeviceAuthorizationError = false;
    std::optional<QString> tessraErrorCode;
    std::optional<QString> tessraLocalizedDescription;
    // The HTTP status of an answer of the service.
    std::optional<qint64> serviceStatus;
    // The service could not be reached or did not answer: no connection, a
    // time-out, an unknown host, a broken TLS handshake, a lost connection.
    bool isTransportFailure = false;
};

// The backend library's shared REST client, as the sign-in uses it. Exactly
// one callback of each request runs, on the main thread. The library's
// adapter implements it; tests use a fake.
class BackendClient {
public:
    using Failure = std::function<void(const foundation::Error&)>;

    virtual ~BackendClient() = default;

    // Replaces the settings; none leaves the client without settings.
    virtual void setSettings(const std::optional<RestClientSettings>& settings) = 0;
    virtual void setNeedsToPersistentCredential(bool persistent) = 0;
    virtual void prepareCredentialFromKeychain() = 0;
    virtual void setDeviceSecret(const QString& digest, const QString& uuid) = 0;
    virtual bool isAuthenticated() const = 0;

    virtual void authenticate(
        const AuthParameter& parameter, std::function<void(const OAuthCredential&)> success, Failure failure)
        = 0;
    virtual void currentUser(std::function<void(const foundation::Value&)> success, Failure failure) = 0;
    virtual void currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure) = 0;
    virtual void refreshAccessToken(std::function<void()> success, Failure failure) = 0;

    virtual std::optional<OAuthCredential> currentCredential() const = 0;
    virtual BackendErrorTraits traits(const foundation::Error& error) const = 0;
};

} // namespace tessra::classic_auth
