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

SignInFailure failureOf(const AuthError& error)
{
    const auto kind = [&error] {
        switch (error.kind) {
        case AuthError::Kind::onetimeTokenRequired:
            return SignInFailure::Kind::onetimeTokenRequired;
        case AuthError::Kind::setupTwoStepVerification:
            return SignInFailure::Kind::setupTwoStepVerification;
        case AuthError::Kind::overlappedEmail:
            return SignInFailure::Kind::overlappedEmail;
        case AuthError::Kind::cancel:
            return SignInFailure::Kind::cancel;
        case AuthError::Kind::unkwown:
        case AuthError::Kind::invalidOnetimeToken:
        case AuthError::Kind::invalidResourceOwner:
            break;
        }
        return SignInFailure::Kind::other;
    }();
    return { kind, error.payload, error.message() };
}

classic_auth_views::SignInTexts authenticatorTexts()
{
    namespace texts = LocalizedStrings;
    // No server text is resolved and the set-up alert offers no page: the
    // texts of those stay empty.
    return {
        .windowTitle = texts::loginWindowTitle(),
        .cancel = texts::cancel(),
        .loginButtonAuthenticate = texts::loginButtonAuthenticate(),
        .loginButtonTeam = texts::loginButtonTeam(),
        .loginButtonForgotPassword = texts::loginButtonForgotPassword(),
        .usernamePlaceholder = texts::loginTextfieldUsernamePlaceholder(),
        .passwordPlaceholder = texts::loginTextfieldPasswordPlaceholder(),
        .teamAccountPlaceholder = texts::loginTextfieldTeamAcccountPlaceholder(),
        .invalidHostDomainName = {},
        .twoStepVerificationSetup = {},
        .twoFactorTitle = texts::twoFactorAuthTitle(),
        .twoFactorAuthenticate = texts::twoFactorAuthButtonAuthenticate(),
        .twoFactorCancel = texts::twoFactorAuthButtonCancel(),
        .twoFactorDescription = texts::twoFactorAuthLabelDescrption(),
        .twoFactorPlaceholder = texts::twoFactorAuthTextfieldPlaceholder(),
        .twoFactorPublish = texts::twoFactorAuthButtonPublish(),
    };
}

} // namespace

classic_auth_views::SignInScreenServices AuthenticatorServices::signInScreens() const
{
    classic_auth_views::SignInBackend* const backend = &client;
    SignInCalls calls {
        .authenticate =
            [backend](const classic_auth::AuthParameter& parameter, SignInCalls::AuthCompletion completion) {
                Authenticator(*backend).authenticate(parameter,
                    [completion = std::move(completion)](const Result<classic_auth::OAuthCredential, AuthError>& result) {
                        if (const auto* error = std::get_if<AuthError>(&result)) {
                            completion(failureOf(*error));
                        } else {
                            completion(std::get<classic_auth::OAuthCredential>(result));
                        }
                    });
            },
        .publishOnetimeToken =
            [backend](const classic_auth::AuthParameter& parameter, SignInCalls::PublishCompletion completion) {
                Authenticator(*backend).publishOnetimeToken(parameter,
                    [completion = std::move(completion)](const Result<std::monostate, PublishOnetimeTokenError>& result) {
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
        .texts = authenticatorTexts(),
        .login = { .resolveHostname = {}, .hostEditable = false, .showsSignUp = false, .storedLogin = nullptr,
            .openTwoStepSetUp = {} },
        .twoStep = {},
        .makeTextField = [](QWidget* parent, bool secure) -> QLineEdit* {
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
