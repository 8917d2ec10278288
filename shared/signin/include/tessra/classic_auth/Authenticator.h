#pragma once

#include "tessra/classic_auth/AuthError.h"
#include "tessra/classic_auth/BackendClient.h"
#include "tessra/classic_auth/CredentialTimer.h"
#include "tessra/classic_auth/UserSecretInfo.h"

#include <tessra/device/DeviceSecret.h>
#include <tessra/device/SystemInfo.h>
#include <tessra/foundation/Error.h>

#include <functional>
#include <variant>

namespace tessra::classic_auth {

// A successful sign-in, passed from one sign-in screen to the next.
struct AuthenticateContext {
    QString hostname;
    AuthParameter authParam;
    OAuthCredential credential;
};

using AuthResult = std::variant<OAuthCredential, AuthError>;

// The one gateway to the backend library's sign-in calls. Keeps no state of
// its own; every dependency must outlive it. Completions run where the
// library calls back (the main thread).
class Authenticator {
public:
    Authenticator(BackendClient& client, CredentialTimer& timer, const UserSecretStore& userSecrets,
        device::DeviceSecretRepogitory& deviceSecrets, const device::SystemInfo& systemInfo);

    // A stored login exists and the client holds a usable credential.
    bool isAuthenticated() const;

    // Exactly one completion; after a success the refresh timer is
    // (re)started once the completion has returned.
    void authenticate(const AuthParameter& parameter, std::function<void(const AuthResult&)> completion);
    // Asks the service to send a new one-time token: a sign-in without a
    // token that the service refuses with "require_hotp_onetime_token" is
    // the success (none).
    void publishOnetimeToken(
        const AuthParameter& parameter, std::function<void(const std::optional<PublishOnetimeTokenError>&)> completion);

    // Hands the stored device secret of the login and host, with the serial
    // number, to the client; nothing when either is missing.
    void restoreDeviceSecret(const QString& login, const QString& host);
    // Probes the device restriction with the current-enterprise request; the
    // library's error unchanged.
    void checkDeviceAuthState(std::function<void(const foundation::Result<void>&)> completion);

private:
    BackendClient& client_;
    CredentialTimer& timer_;
    const UserSecretStore& userSecrets_;
    device::DeviceSecretRepogitory& deviceSecrets_;
    const device::SystemInfo& systemInfo_;
};

} // namespace tessra::classic_auth
