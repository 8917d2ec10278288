/*
 * Adapts this program's sign-in calls, texts and text fields to the shared sign-in screens. A
 * screen's call goes through a short-lived Authenticator to the backend, and the result comes back
 * translated into the shared library's failure type. The same structure switches off the parts of
 * the login screen that this program does not offer.
 */
#include "tessra/authenticator/AuthenticatorServices.h"

#include "tessra/authenticator/Authenticator.h"
#include "tessra/authenticator/EditableTextField.h"
#include "tessra/authenticator/LocalizedStrings.h"
#include "tessra/authenticator/Logger.h"

#include <tessra/system/URLOpener.h>

namespace tessra::authenticator {

using classic_auth_views::SignInCalls;
using classic_auth_views::SignInFailure;

namespace {

// The message is worked out here, so the shared screens receive the finished text beside the kind
// and the payload.
SignInFailure failureOf(const AuthError& error)
{
    return { classic_auth_views::signInFailureKind(error.kind), error.payload, error.message() };
}

} // namespace

classic_auth_views::SignInScreenServices AuthenticatorServices::signInScreens() const
{
    // The lambdas copy this pointer instead of capturing this, so they depend on the backend's
    // lifetime and not on that of the services structure.
    classic_auth_views::SignInBackend* const backend = &client;
    SignInCalls calls {
        .authenticate =
            [backend](const classic_auth::AuthParameter& parameter, SignInCalls::AuthCompletion completion) {
                // The temporary Authenticator ends with this statement, while the answer may come
                // later; the completion is therefore moved into the callback.
                Authenticator(*backend).authenticate(parameter,
                    [completion = std::move(completion)](
                        const Result<classic_auth::OAuthCredential, AuthError>& result) {
                        completion(classic_auth_views::signInResultOf<AuthError>(result, failureOf));
                    });
            },
        .publishOnetimeToken =
            [backend](const classic_auth::AuthParameter& parameter, SignInCalls::PublishCompletion completion) {
                Authenticator(*backend).publishOnetimeToken(parameter,
                    [completion = std::move(completion)](
                        const Result<std::monostate, PublishOnetimeTokenError>& result) {
                        // The two-way result becomes an optional error: a value means failure,
                        // nullopt means the token was issued.
                        if (const auto* error = std::get_if<PublishOnetimeTokenError>(&result)) {
                            completion(*error);
                        } else {
                            completion(std::nullopt);
                        }
                    });
            },
        .cancelAuthTasks = [backend] { backend->cancelAuthTasks(); },
    };
    // The window's host is shown, never typed: no sign-up, no stored login
    // (this program keeps no credential), and the set-up alert only informs.
    return {
        .calls = std::move(calls),
        // No server text is resolved and the set-up alert offers no page:
        // those two texts stay empty.
        .texts = classic_auth_views::SignInTexts::fromCatalog(textCatalog()),
        .login = { .resolveHostname = {},
            .hostEditable = false,
            .showsSignUp = false,
            .storedLogin = nullptr,
            .openTwoStepSetUp = {} },
        .twoStep = {},
        .makeTextField = [](QWidget* parent, bool secure) -> QLineEdit* {
            // A field made with a parent is owned by it, as usual in Qt, so the raw pointer needs
            // no delete.
            if (secure) {
                return new SecureTextField(parent);
            }
            return new BasicTextField(parent);
        },
        .openURL = [](const QUrl& url) { system::urlOpener().open(url); },
        .defaultDomain = defaultDomain,
        .logger = componentLogger(QStringLiteral("SignIn")),
    };
}

} // namespace tessra::authenticator
