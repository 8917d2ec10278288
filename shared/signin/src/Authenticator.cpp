/*
 * Runs the sign-in requests against the backend client and turns their outcomes into the results
 * the screens expect. A successful sign-in also restarts the credential timer, whichever of the
 * two request methods led to it. The callbacks hold the client and the timer by pointer and
 * nothing of the authenticator itself, so those two must outlive a running request. Stored
 * accounts and device secrets are only read here; saving them is left to others.
 */
#include "tessra/classic_auth/Authenticator.h"

#include "AuthLog.h"

namespace tessra::classic_auth {
namespace {

void logFailure(const foundation::Error& error)
{
    TESSRA_LOG_ERROR(authLogger(QStringLiteral("Authenticator")), "authenticate(with:completion:)",
        QStringLiteral("[Authenticator] failure: ") + error.localizedDescription() + QStringLiteral(" domain: ")
            + error.domain());
}

} // namespace

Authenticator::Authenticator(BackendClient& client, CredentialTimer& timer, const UserSecretStore& userSecrets,
    device::DeviceSecretRepogitory& deviceSecrets, const device::SystemInfo& systemInfo)
    : client_(client)
    , timer_(timer)
    , userSecrets_(userSecrets)
    , deviceSecrets_(deviceSecrets)
    , systemInfo_(systemInfo)
{
}

// Both halves are needed: a stored account and a credential in the client. Without the account the
// client is not even asked.
bool Authenticator::isAuthenticated() const
{
    return userSecrets_.get().has_value() && client_.isAuthenticated();
}

void Authenticator::authenticate(const AuthParameter& parameter, std::function<void(const AuthResult&)> completion)
{
    // Success and failure handlers both need the completion, so they share one instance; separate
    // copies would each carry their own state.
    auto shared = std::make_shared<std::function<void(const AuthResult&)>>(std::move(completion));
    CredentialTimer* timer = &timer_;
    BackendClient* client = &client_;
    client_.authenticate(
        parameter,
        [shared, timer](const OAuthCredential& credential) {
            (*shared)(AuthResult(credential));
            // The caller's completion has already returned here, so its handling of the new
            // credential comes before the schedule is restarted.
            timer->update();
        },
        [shared, client](const foundation::Error& error) {
            logFailure(error);
            // A cancelled request is sorted out before the mapping by error code, so it gets its
            // own kind. It has been logged like any other failure by then.
            if (isCancelledRequest(error)) {
                (*shared)(AuthResult(AuthError::of(AuthError::Kind::cancel)));
                return;
            }
            (*shared)(AuthResult(AuthError::fromBackendError(error, client->traits(error))));
        });
}

// Sends an ordinary sign-in request and reads the refusal as the answer. The code
// "require_hotp_onetime_token" is the expected outcome and completes with none, meaning no error.
// A sign-in that goes through at once is reported as an alert with an empty text, and still
// restarts the timer.
void Authenticator::publishOnetimeToken(
    const AuthParameter& parameter, std::function<void(const std::optional<PublishOnetimeTokenError>&)> completion)
{
    auto shared
        = std::make_shared<std::function<void(const std::optional<PublishOnetimeTokenError>&)>>(std::move(completion));
    CredentialTimer* timer = &timer_;
    BackendClient* client = &client_;
    client_.authenticate(
        parameter,
        [shared, timer](const OAuthCredential&) {
            (*shared)(PublishOnetimeTokenError { PublishOnetimeTokenError::Kind::alert, QString() });
            timer->update();
        },
        [shared, client](const foundation::Error& error) {
            logFailure(error);
            if (isCancelledRequest(error)) {
                (*shared)(PublishOnetimeTokenError { PublishOnetimeTokenError::Kind::cancel, QString() });
                return;
            }
            const BackendErrorTraits traits = client->traits(error);
            // An error without a service code holds no value here and so compares unequal, which
            // sends it to the alert below.
            if (traits.tessraErrorCode == QStringLiteral("require_hotp_onetime_token")) {
                (*shared)(std::nullopt);
                return;
            }
            (*shared)(PublishOnetimeTokenError { PublishOnetimeTokenError::Kind::alert, error.localizedDescription() });
        });
}

// The client needs the digest and the machine's serial number together, the serial taking the
// place of the uuid. If either is missing nothing is set, and the client keeps whatever it had
// before.
void Authenticator::restoreDeviceSecret(const QString& login, const QString& host)
{
    const device::DeviceSecretPtr secret = deviceSecrets_.find(login, std::nullopt, host);
    if (!secret) {
        return;
    }
    const std::optional<QString> serial = systemInfo_.ioServiceSerialNumber();
    if (!serial) {
        return;
    }
    client_.setDeviceSecret(secret->digest(), *serial);
}

// The enterprise request serves as a probe: its value is dropped and only success or failure
// counts. The error is passed on unclassified, so the caller has to work out whether the device
// restriction caused it.
void Authenticator::checkDeviceAuthState(std::function<void(const foundation::Result<void>&)> completion)
{
    auto shared = std::make_shared<std::function<void(const foundation::Result<void>&)>>(std::move(completion));
    client_.currentEnterprise([shared](const foundation::Value&) { (*shared)(foundation::Result<void>()); },
        [shared](const foundation::Error& error) { (*shared)(foundation::Result<void>(error)); });
}

} // namespace tessra::classic_auth
