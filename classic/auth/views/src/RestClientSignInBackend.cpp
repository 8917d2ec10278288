/*
 * Lets the sign-in code work with the SDK's REST client by converting between the two sets of
 * types. Settings and parameters are rebuilt as SDK objects on the way in, while credentials and
 * error details become sign-in types on the way out. Success callbacks are wrapped where the types
 * differ, and failure callbacks are handed on unchanged. Login state is read from the client at
 * each call.
 */
#include "tessra/classic_auth_views/RestClientSignInBackend.h"

#include "AuthLog.h"

namespace tessra::classic_auth_views {

namespace {

// Only the login, email and expiration cross over, so code behind the sign-in interface sees
// nothing else of the SDK's credential.
classic_auth::OAuthCredential toCredential(const zvwsdk::ZVWOAuthCredential& credential)
{
    return { credential.login(), credential.email(), credential.expiration() };
}

} // namespace

RestClientSignInBackend::RestClientSignInBackend(zvwsdk::ZVWRestClient& client)
    : client_(client)
{
}

void RestClientSignInBackend::setSettings(const std::optional<classic_auth::RestClientSettings>& settings)
{
    // No settings means the client's earlier ones are cleared, not kept.
    if (!settings) {
        client_.setSettings(std::nullopt);
        return;
    }
    zvwsdk::ZVWRestClientSettings made(settings->scheme, settings->host, settings->clientID, settings->clientSecret);
    made.setAllowInvalidCertificates(settings->allowInvalidCertificates);
    client_.setSettings(made);
}

void RestClientSignInBackend::setNeedsToPersistentCredential(bool persistent)
{
    client_.setNeedsToPersistentCredential(persistent);
}

void RestClientSignInBackend::prepareCredentialFromKeychain()
{
    // A failure ends in the log and the caller is not told. It has to ask isAuthenticated() or
    // currentCredential() to learn where it stands.
    if (const foundation::Result<void> prepared = client_.prepareCredentialFromKeychain(); !prepared) {
        TESSRA_LOG_ERROR(signInLogger(), "prepareCredentialFromKeychain()",
            QStringLiteral("[RestClient] could not prepare the stored credential: ")
                + prepared.error().localizedDescription());
    }
}

void RestClientSignInBackend::setDeviceSecret(const QString& digest, const QString& uuid)
{
    client_.setDeviceSecretWithDigest(digest, uuid);
}

bool RestClientSignInBackend::isAuthenticated() const
{
    return client_.isAuthenticated();
}

void RestClientSignInBackend::authenticate(const classic_auth::AuthParameter& parameter,
    std::function<void(const classic_auth::OAuthCredential&)> success, Failure failure)
{
    zvwsdk::ZVWAuthParameter sent(parameter.username, parameter.password);
    // The team and the one-time token are set only when given, so a plain sign-in leaves both
    // unset instead of sending empty text.
    if (parameter.team) {
        sent.setTeam(*parameter.team);
    }
    if (parameter.onetimeToken) {
        sent.setOnetimeToken(*parameter.onetimeToken);
    }
    // The wrapper owns the success callback and captures neither this object nor the parameter.
    client_.authenticateWithParameter(
        sent,
        [success = std::move(success)](
            const zvwsdk::ZVWOAuthCredential& credential) { success(toCredential(credential)); },
        std::move(failure));
}

// The dictionary is wrapped in a Value, so a receiver that first tests isDictionary(), as
// PostSignInFetch does, accepts it.
void RestClientSignInBackend::currentUser(std::function<void(const foundation::Value&)> success, Failure failure)
{
    client_.currentUserWithSuccess(
        [success = std::move(success)](const foundation::Dictionary& user) { success(foundation::Value(user)); },
        std::move(failure));
}

void RestClientSignInBackend::currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure)
{
    client_.currentEnterpriseWithSuccess(
        [success = std::move(success)](
            const foundation::Dictionary& enterprise) { success(foundation::Value(enterprise)); },
        std::move(failure));
}

void RestClientSignInBackend::refreshAccessToken(std::function<void()> success, Failure failure)
{
    // The credential that comes with the answer is dropped, since the success callback takes no
    // argument.
    client_.refreshAccessTokenWithSuccess(
        [success = std::move(success)](const zvwsdk::ZVWOAuthCredential&) { success(); }, std::move(failure));
}

std::optional<classic_auth::OAuthCredential> RestClientSignInBackend::currentCredential() const
{
    if (const std::optional<zvwsdk::ZVWOAuthCredential> credential = client_.credential()) {
        return toCredential(*credential);
    }
    return std::nullopt;
}

classic_auth::BackendErrorTraits RestClientSignInBackend::traits(const foundation::Error& error) const
{
    // The values are matched by position, so their order has to follow the fields of
    // BackendErrorTraits. Two exchanged flags could still compile, and requestFailed() would then
    // choose wrongly between keeping the session and logging out.
    return classic_auth::BackendErrorTraits {
        zvwsdk::isTessraErrorDomain(error),
        zvwsdk::isCannotLoginWithOverlappedEmailError(error),
        zvwsdk::isOnetimeTokenRequiredError(error),
        zvwsdk::isDeviceAuthorizationError(error),
        zvwsdk::tessraErrorCode(error),
        zvwsdk::tessra_localizedDescription(error),
    };
}

void RestClientSignInBackend::cancelAuthTasks()
{
    client_.cancelAuthTasks();
}

void RestClientSignInBackend::logout()
{
    client_.logout();
}

void RestClientSignInBackend::postUserDevice(const UserDeviceRequestParameter& parameter,
    std::function<void(const foundation::Dictionary&)> success, Failure failure)
{
    // Also filled by position: detail, uuid, os, version, description. The success callback needs
    // no wrapper because it already takes a dictionary.
    client_.postUserDeviceWithParameter(zvwsdk::ZVWUserDeviceRequestParameter { parameter.detail, parameter.uuid,
                                            parameter.os, parameter.version, parameter.deviceDescription },
        std::move(success), std::move(failure));
}

} // namespace tessra::classic_auth_views
