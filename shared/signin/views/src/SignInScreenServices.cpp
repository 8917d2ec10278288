#include "tessra/classic_auth_views/SignInScreenServices.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_auth_views {

using classic_auth::AuthError;

namespace {

namespace texts = classic_texts::LocalizedStrings;

// A Boolean of the information property list; none when missing or not a Boolean.
std::optional<bool> bundleFlag(const foundation::BundleInfo& bundle, const QString& key)
{
    const std::optional<foundation::Value> value = bundle.object(key);
    if (!value || !value->asNumber() || !value->asNumber()->isBoolean()) {
        return std::nullopt;
    }
    return value->asNumber()->toBool();
}

SignInFailure failureOf(const AuthError& error)
{
    const auto kind = [&error] {
        switch (error.kind()) {
        case AuthError::Kind::onetimeTokenRequired:
            return SignInFailure::Kind::onetimeTokenRequired;
        case AuthError::Kind::setupTwoStepVerification:
            return SignInFailure::Kind::setupTwoStepVerification;
        case AuthError::Kind::overlappedEmail:
            return SignInFailure::Kind::overlappedEmail;
        case AuthError::Kind::cancel:
            return SignInFailure::Kind::cancel;
        case AuthError::Kind::unkwown:
        case AuthError::Kind::invalidAccountOrPassword:
        case AuthError::Kind::invalidOnetimeToken:
        case AuthError::Kind::invalidResourceOwner:
            break;
        }
        return SignInFailure::Kind::other;
    }();
    return { kind, error.payload(), error.description() };
}

SignInTexts classicTexts()
{
    return {
        .windowTitle = texts::loginWindowTitle(),
        .cancel = texts::cancel(),
        .loginButtonAuthenticate = texts::loginButtonAuthenticate(),
        .loginButtonTeam = texts::loginButtonTeam(),
        .loginButtonForgotPassword = texts::loginButtonForgotPassword(),
        .usernamePlaceholder = texts::loginTextfieldUsernamePlaceholder(),
        .passwordPlaceholder = texts::loginTextfieldPasswordPlaceholder(),
        .teamAccountPlaceholder = texts::loginTextfieldTeamAcccountPlaceholder(),
        .invalidHostDomainName = texts::loginErrorLabelInvalidHostDomainName(),
        .twoStepVerificationSetup = texts::loginButtonTwoStepVerificationSetup(),
        .twoFactorTitle = texts::twoFactorAuthTitle(),
        .twoFactorAuthenticate = texts::twoFactorAuthButtonAuthenticate(),
        .twoFactorCancel = texts::twoFactorAuthButtonCancel(),
        .twoFactorDescription = texts::twoFactorAuthLabelDescrption(),
        .twoFactorPlaceholder = texts::twoFactorAuthTextfieldPlaceholder(),
        .twoFactorPublish = texts::twoFactorAuthButtonPublish(),
    };
}

} // namespace

QLineEdit* SignInScreenServices::textField(QWidget* parent, bool secure) const
{
    if (makeTextField) {
        return makeTextField(parent, secure);
    }
    auto* field = new QLineEdit(parent);
    if (secure) {
        field->setEchoMode(QLineEdit::Password);
    }
    return field;
}

SignInScreenServices SignInServices::signInScreens() const
{
    classic_auth::Authenticator* const signIn = &authenticator;
    SignInBackend* const backend = &client;
    const classic_auth::UserSecretStore* const secrets = &userSecrets;
    classic_auth::AppConfigFile* const hosts = &configuration;
    SignInShell* const appShell = &shell;

    SignInCalls calls {
        .authenticate =
            [signIn](const classic_auth::AuthParameter& parameter, SignInCalls::AuthCompletion completion) {
                signIn->authenticate(parameter, [completion = std::move(completion)](const classic_auth::AuthResult& result) {
                    if (const auto* error = std::get_if<AuthError>(&result)) {
                        completion(failureOf(*error));
                    } else {
                        completion(std::get<classic_auth::OAuthCredential>(result));
                    }
                });
            },
        .publishOnetimeToken =
            [signIn](const classic_auth::AuthParameter& parameter, SignInCalls::PublishCompletion completion) {
                signIn->publishOnetimeToken(parameter, std::move(completion));
            },
        .cancelAuthTasks = [backend] { backend->cancelAuthTasks(); },
    };
    LoginOptions login {
        .resolveHostname = [hosts](const QString& text) { return hosts->resolveHostname(text); },
        .hostEditable = !bundleFlag(bundle, QStringLiteral("QRVFixHostDomainName")).value_or(false),
        .showsSignUp = !bundleFlag(bundle, QStringLiteral("QRVPrivateEnvironment")).value_or(true),
        .storedLogin = secrets,
        .openTwoStepSetUp = [appShell] { appShell->openSignInPage(); },
    };
    // The password sign-in that asked for the code is the stored login, and
    // the File Provider client learns of the new credential.
    TwoStepOptions twoStep { .keepSignIn = [secrets, appShell](const classic_auth::AuthParameter& sent) {
        secrets->save(sent.username, sent.password);
        appShell->saveMigrationFile();
    } };
    return {
        .calls = std::move(calls),
        .texts = classicTexts(),
        .login = std::move(login),
        .twoStep = std::move(twoStep),
        .makeTextField = {},
        .openURL = [appShell](const QUrl& url) { appShell->openURL(url); },
        .defaultDomain = defaultDomain,
        .logger = signInLogger(),
    };
}

} // namespace tessra::classic_auth_views
