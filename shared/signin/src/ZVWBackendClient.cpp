/*
 * Adapts the zvwsdk REST client to the BackendClient interface, so that callers need none of the
 * library's types. Settings and sign-in parameters are converted on the way in, credentials and
 * answers on the way out. Requests are handed over together with queue_, and their failure
 * callbacks get the library's error as it is. Callers pass such an error to traits(), which
 * describes it in plain fields.
 */
#include "tessra/classic_auth/ZVWBackendClient.h"
#include <tessra/foundation/AppGroup.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/suite/AppGroupIdentifier.h>

#include <QDir>

#include <tessra/zvwsdk/ZVWErrors.h>

namespace tessra::classic_auth {

ZVWBackendClient::ZVWBackendClient(zvwsdk::ZVWRestClient& client, foundation::TaskExecutor* queue)
    : client_(client)
    , queue_(queue)
{
}

zvwsdk::ZVWRestClientSettings ZVWBackendClient::toLibrarySettings(const RestClientSettings& settings)
{
    zvwsdk::ZVWRestClientSettings library(settings.scheme, settings.host, settings.clientID, settings.clientSecret);
    library.setAllowInvalidCertificates(settings.allowInvalidCertificates);
    return library;
}

zvwsdk::ZVWAuthParameter ZVWBackendClient::toLibraryParameter(const AuthParameter& parameter)
{
    zvwsdk::ZVWAuthParameter library(parameter.username, parameter.password);
    // The team and the one-time token are set only when given; otherwise the library object keeps
    // what its constructor chose.
    if (parameter.team) {
        library.setTeam(*parameter.team);
    }
    if (parameter.onetimeToken) {
        library.setOnetimeToken(*parameter.onetimeToken);
    }
    return library;
}

OAuthCredential ZVWBackendClient::fromLibraryCredential(const zvwsdk::ZVWOAuthCredential& credential)
{
    // Hands out the login, email and expiration and nothing else from the library's credential.
    // The expiration is what CredentialTimer needs to decide on a refresh.
    return { credential.login(), credential.email(), credential.expiration() };
}

void ZVWBackendClient::setSettings(const std::optional<RestClientSettings>& settings)
{
    // Absent settings are passed on as an empty optional rather than skipped.
    client_.setSettings(settings ? std::optional(toLibrarySettings(*settings)) : std::nullopt);
}

void ZVWBackendClient::setNeedsToPersistentCredential(bool persistent)
{
    client_.setNeedsToPersistentCredential(persistent);
    // The File Provider client refreshes the same item: both take one lock.
    const auto container = foundation::AppGroupContainer::path(suite::AppGroupIdentifier::newAppGroupIdentifier());
    // A lock path is given only when the credential is persistent and the group container has a
    // path. In the other cases an empty path is set, so a later call with false also replaces a
    // path set earlier.
    client_.setCredentialRefreshLockPath(persistent && container.ok()
            ? QDir(container.value()).filePath(security::SharedKeychain::credentialRefreshLockFileName)
            : QString());
}

void ZVWBackendClient::prepareCredentialFromKeychain()
{
    // The library logs an unreadable item; the sign-in goes on without it.
    (void)client_.prepareCredentialFromKeychain();
}

void ZVWBackendClient::setDeviceSecret(const QString& digest, const QString& uuid)
{
    client_.setDeviceSecretWithDigest(digest, uuid);
}

bool ZVWBackendClient::isAuthenticated() const
{
    return client_.isAuthenticated();
}

void ZVWBackendClient::authenticate(
    const AuthParameter& parameter, std::function<void(const OAuthCredential&)> success, Failure failure)
{
    // The caller's callback is moved into a wrapper that converts the credential, so it lives as
    // long as the library keeps the wrapper.
    client_.authenticateWithParameter(
        toLibraryParameter(parameter),
        [success = std::move(success)](
            const zvwsdk::ZVWOAuthCredential& credential) { success(fromLibraryCredential(credential)); },
        std::move(failure), queue_);
}

void ZVWBackendClient::currentUser(std::function<void(const foundation::Value&)> success, Failure failure)
{
    // The library answers with a Dictionary and the interface promises a Value. Because it is
    // wrapped here, the isDictionary() test in PostSignInFetch holds for answers from this client.
    client_.currentUserWithSuccess(
        [success = std::move(success)](const foundation::Dictionary& user) { success(foundation::Value(user)); },
        std::move(failure), queue_);
}

void ZVWBackendClient::currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure)
{
    client_.currentEnterpriseWithSuccess(
        [success = std::move(success)](
            const foundation::Dictionary& enterprise) { success(foundation::Value(enterprise)); },
        std::move(failure), queue_);
}

void ZVWBackendClient::refreshAccessToken(std::function<void()> success, Failure failure)
{
    // The new credential is not passed to the callback; a caller that wants it asks
    // currentCredential().
    client_.refreshAccessTokenWithSuccess(
        [success = std::move(success)](const zvwsdk::ZVWOAuthCredential&) { success(); }, std::move(failure), queue_);
}

std::optional<OAuthCredential> ZVWBackendClient::currentCredential() const
{
    const std::optional<zvwsdk::ZVWOAuthCredential> credential = client_.credential();
    return credential ? std::optional(fromLibraryCredential(*credential)) : std::nullopt;
}

namespace {

bool isTransportFailure(const foundation::Error& error)
{
    // Codes have a meaning only within their domain, so a service error that happens to share a
    // number with the list below must not count as a transport failure.
    if (error.domain() != zvwsdk::kURLErrorDomain) {
        return false;
    }
    // The list decides what the user sees: signInFailureKind() turns these codes into
    // serviceUnreachable, which leads to waiting and a retry. A code that falls to the default
    // leads to an alert instead, unless another trait claims it.
    switch (error.code()) {
    case zvwsdk::URLErrorUnknown:
    case zvwsdk::URLErrorTimedOut:
    case zvwsdk::URLErrorCannotFindHost:
    case zvwsdk::URLErrorCannotConnectToHost:
    case zvwsdk::URLErrorNetworkConnectionLost:
    case zvwsdk::URLErrorNotConnectedToInternet:
    case zvwsdk::URLErrorSecureConnectionFailed:
        return true;
    default:
        return false;
    }
}

} // namespace

BackendErrorTraits ZVWBackendClient::traits(const foundation::Error& error) const
{
    // The code counts as a service status only in the Tessra domain: 401 there gives serviceStatus
    // 401 and so credentialRefused, while 401 in another domain leaves the field empty. Designated
    // initializers must keep the order in which the fields are declared.
    return {
        .isTessraErrorDomain = zvwsdk::isTessraErrorDomain(error),
        .isCannotLoginWithOverlappedEmailError = zvwsdk::isCannotLoginWithOverlappedEmailError(error),
        .isOnetimeTokenRequiredError = zvwsdk::isOnetimeTokenRequiredError(error),
        .isDeviceAuthorizationError = zvwsdk::isDeviceAuthorizationError(error),
        .tessraErrorCode = zvwsdk::tessraErrorCode(error),
        .tessraLocalizedDescription = zvwsdk::tessra_localizedDescription(error),
        .serviceStatus = zvwsdk::isTessraErrorDomain(error) ? std::optional(error.code()) : std::nullopt,
        .isTransportFailure = isTransportFailure(error),
    };
}

} // namespace tessra::classic_auth
