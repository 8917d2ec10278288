/*
 * Adapts the REST client library to the backend interface of the sign-in screens. It holds two
 * members: a reference to the client and the sign-in core's own adapter, which covers the part of
 * the interface that the authenticator shares. The class owns the adapter but not the client.
 */
#pragma once

#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/classic_auth/ZVWBackendClient.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_auth_views {

// The screens' backend over the service's REST client library: the sign-in
// core's adapter, plus the calls the screens make themselves. Callbacks run on
// the main queue. The client must outlive the adapter.
class RestClientSignInBackend final : public SignInBackend {
public:
    // Without an argument the process-wide shared client is used. The explicit keyword keeps a
    // client from turning into a backend unnoticed where a SignInBackend is expected.
    explicit RestClientSignInBackend(zvwsdk::ZVWRestClient& client = zvwsdk::ZVWRestClient::sharedClient());

    void setSettings(const std::optional<classic_auth::RestClientSettings>& settings) override;
    void setNeedsToPersistentCredential(bool persistent) override;
    void prepareCredentialFromKeychain() override;
    void setDeviceSecret(const QString& digest, const QString& uuid) override;
    bool isAuthenticated() const override;

    void authenticate(const classic_auth::AuthParameter& parameter,
        std::function<void(const classic_auth::OAuthCredential&)> success, Failure failure) override;
    void currentUser(std::function<void(const foundation::Value&)> success, Failure failure) override;
    void currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure) override;
    void refreshAccessToken(std::function<void()> success, Failure failure) override;

    std::optional<classic_auth::OAuthCredential> currentCredential() const override;
    // Callers use these traits to classify a failure; AuthInitialViewController derives the device
    // restriction's reason from them.
    classic_auth::BackendErrorTraits traits(const foundation::Error& error) const override;

    void cancelAuthTasks() override;
    void logout() override;
    void postUserDevice(const UserDeviceRequestParameter& parameter,
        std::function<void(const foundation::Dictionary&)> success, Failure failure) override;

private:
    // Members are initialized in declaration order, so client_ has to stay above core_ for core_
    // to be built from it.
    zvwsdk::ZVWRestClient& client_;
    classic_auth::ZVWBackendClient core_;
};

} // namespace tessra::classic_auth_views
