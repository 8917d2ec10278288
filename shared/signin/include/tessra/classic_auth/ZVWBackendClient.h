#pragma once

#include "tessra/classic_auth/BackendClient.h"

#include <tessra/foundation/TaskExecutor.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_auth {

// The sign-in's backend client over the service's REST client library. The
// library's error predicates make the traits. Callbacks run where the library
// delivers them: on `queue` when one is given, else on the main queue; they
// keep nothing of this adapter, so they may run after it is gone.
class ZVWBackendClient final : public BackendClient {
public:
    // The client and the queue must outlive this adapter and the requests
    // started through it.
    explicit ZVWBackendClient(zvwsdk::ZVWRestClient& client = zvwsdk::ZVWRestClient::sharedClient(),
        foundation::TaskExecutor* queue = nullptr);

    void setSettings(const std::optional<RestClientSettings>& settings) override;
    void setNeedsToPersistentCredential(bool persistent) override;
    // A stored credential that cannot be read is logged by the library and
    // leaves the client as it was.
    void prepareCredentialFromKeychain() override;
    void setDeviceSecret(const QString& digest, const QString& uuid) override;
    bool isAuthenticated() const override;

    void authenticate(
        const AuthParameter& parameter, std::function<void(const OAuthCredential&)> success, Failure failure) override;
    void currentUser(std::function<void(const foundation::Value&)> success, Failure failure) override;
    void currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure) override;
    void refreshAccessToken(std::function<void()> success, Failure failure) override;

    std::optional<OAuthCredential> currentCredential() const override;
    BackendErrorTraits traits(const foundation::Error& error) const override;

    // The library's forms of the sign-in's values.
    static zvwsdk::ZVWRestClientSettings toLibrarySettings(const RestClientSettings& settings);
    static zvwsdk::ZVWAuthParameter toLibraryParameter(const AuthParameter& parameter);
    static OAuthCredential fromLibraryCredential(const zvwsdk::ZVWOAuthCredential& credential);

private:
    zvwsdk::ZVWRestClient& client_;
    foundation::TaskExecutor* queue_;
};

} // namespace tessra::classic_auth
