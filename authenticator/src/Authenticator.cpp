/*
 * Runs sign-in requests through the backend client and folds its two callbacks into one result for
 * the caller. A plain sign-in hands on the credential or a mapped error. The token request makes
 * the same backend call but reads a demand for a one-time token as its success. Both paths log a
 * failure before sorting it and report cancellation as a kind of its own.
 */
#include "tessra/authenticator/Authenticator.h"

#include "tessra/authenticator/Logger.h"

#include <memory>

namespace tessra::authenticator {
namespace {

logging::Logger authenticatorLogger()
{
    return componentLogger(QStringLiteral("Authenticator"));
}

void logFailure(const foundation::Error& error)
{
    TESSRA_LOG_ERROR(authenticatorLogger(), "authenticate(with:completion:)",
        QStringLiteral("[Authenticator] failure: ") + error.localizedDescription() + QStringLiteral(" domain: ")
            + error.domain());
}

} // namespace

// Keeps a reference, so the client must outlive this object and every request still pending.
Authenticator::Authenticator(classic_auth::BackendClient& client)
    : client_(client)
{
}

void Authenticator::authenticate(const classic_auth::AuthParameter& parameter, AuthCompletion completion)
{
    // Both handlers need the same completion, so it is moved into shared storage that each of them
    // holds.
    auto shared = std::make_shared<AuthCompletion>(std::move(completion));
    // The handlers capture the client's address rather than this, so a temporary Authenticator may
    // be gone by the time the answer arrives.
    classic_auth::BackendClient* const client = &client_;
    client_.authenticate(
        parameter,
        [shared](const classic_auth::OAuthCredential& credential) {
            TESSRA_LOG_INFO(authenticatorLogger(), "authenticate(with:completion:)",
                QStringLiteral("[Authenticator] authenticate successfully."));
            (*shared)(credential);
        },
        [shared, client](const foundation::Error& error) {
            logFailure(error);
            if (classic_auth::isCancelledRequest(error)) {
                (*shared)(AuthError { AuthError::Kind::cancel, {} });
                return;
            }
            (*shared)(AuthError::fromBackendError(error, client->traits(error)));
        });
}

// A credential counts as a failure here: the sign-in went through without asking for a token, and
// the caller gets alert with an empty message.
void Authenticator::publishOnetimeToken(const classic_auth::AuthParameter& parameter, PublishCompletion completion)
{
    auto shared = std::make_shared<PublishCompletion>(std::move(completion));
    classic_auth::BackendClient* const client = &client_;
    client_.authenticate(
        parameter,
        [shared](const classic_auth::OAuthCredential&) {
            (*shared)(PublishOnetimeTokenError { PublishOnetimeTokenError::Kind::alert, {} });
        },
        [shared, client](const foundation::Error& error) {
            logFailure(error);
            if (classic_auth::isCancelledRequest(error)) {
                (*shared)(PublishOnetimeTokenError { PublishOnetimeTokenError::Kind::cancel, {} });
                return;
            }
            // This one code turns the error into std::monostate, the success value. Another code,
            // or none, ends as alert with the error's text.
            if (client->traits(error).tessraErrorCode == QStringLiteral("require_hotp_onetime_token")) {
                (*shared)(std::monostate {});
                return;
            }
            (*shared)(PublishOnetimeTokenError { PublishOnetimeTokenError::Kind::alert, error.localizedDescription() });
        });
}

} // namespace tessra::authenticator
