#pragma once

#include "tessra/authenticator/AuthError.h"

#include <tessra/classic_auth/BackendClient.h>

#include <functional>

namespace tessra::authenticator {

// The program's two sign-in calls on the backend library's client. No state
// of its own; the client must outlive it. Each completion runs exactly once,
// where the client calls back (the main thread).
class Authenticator {
public:
    using AuthCompletion = std::function<void(const Result<classic_auth::OAuthCredential, AuthError>&)>;
    using PublishCompletion = std::function<void(const Result<std::monostate, PublishOnetimeTokenError>&)>;

    explicit Authenticator(classic_auth::BackendClient& client);

    void authenticate(const classic_auth::AuthParameter& parameter, AuthCompletion completion);
    // Asks the service to e-mail a one-time token: it answers by refusing the
    // sign-in with "require_hotp_onetime_token", which is the success here.
    void publishOnetimeToken(const classic_auth::AuthParameter& parameter, PublishCompletion completion);

private:
    classic_auth::BackendClient& client_;
};

} // namespace tessra::authenticator
