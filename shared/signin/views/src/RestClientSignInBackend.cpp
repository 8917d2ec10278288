/*
 * Lets the sign-in code drive a ZVWRestClient by plain forwarding. Settings, credentials, sign-in,
 * user and enterprise queries, token refresh and the reading of errors go to core_, while
 * cancelling, logging out and registering a device go straight to client_. No result is looked at
 * or kept here: the success and failure callbacks are moved on to the callee, which decides when
 * they run.
 */
#include "tessra/classic_auth_views/RestClientSignInBackend.h"

namespace tessra::classic_auth_views {

RestClientSignInBackend::RestClientSignInBackend(zvwsdk::ZVWRestClient& client)
    : client_(client)
    , core_(client)
{
}

void RestClientSignInBackend::setSettings(const std::optional<classic_auth::RestClientSettings>& settings)
{
    core_.setSettings(settings);
}

void RestClientSignInBackend::setNeedsToPersistentCredential(bool persistent)
{
    core_.setNeedsToPersistentCredential(persistent);
}

void RestClientSignInBackend::prepareCredentialFromKeychain()
{
    core_.prepareCredentialFromKeychain();
}

void RestClientSignInBackend::setDeviceSecret(const QString& digest, const QString& uuid)
{
    core_.setDeviceSecret(digest, uuid);
}

bool RestClientSignInBackend::isAuthenticated() const
{
    return core_.isAuthenticated();
}

void RestClientSignInBackend::authenticate(const classic_auth::AuthParameter& parameter,
    std::function<void(const classic_auth::OAuthCredential&)> success, Failure failure)
{
    core_.authenticate(parameter, std::move(success), std::move(failure));
}

void RestClientSignInBackend::currentUser(std::function<void(const foundation::Value&)> success, Failure failure)
{
    core_.currentUser(std::move(success), std::move(failure));
}

void RestClientSignInBackend::currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure)
{
    core_.currentEnterprise(std::move(success), std::move(failure));
}

void RestClientSignInBackend::refreshAccessToken(std::function<void()> success, Failure failure)
{
    core_.refreshAccessToken(std::move(success), std::move(failure));
}

std::optional<classic_auth::OAuthCredential> RestClientSignInBackend::currentCredential() const
{
    return core_.currentCredential();
}

classic_auth::BackendErrorTraits RestClientSignInBackend::traits(const foundation::Error& error) const
{
    return core_.traits(error);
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
    // The fields are matched by position, not by name: detail, uuid, os, version,
    // deviceDescription. Reordering the members of either struct means checking this list, since a
    // swap of two members of the same type would still compile.
    client_.postUserDeviceWithParameter(zvwsdk::ZVWUserDeviceRequestParameter { parameter.detail, parameter.uuid,
                                            parameter.os, parameter.version, parameter.deviceDescription },
        std::move(success), std::move(failure));
}

} // namespace tessra::classic_auth_views
