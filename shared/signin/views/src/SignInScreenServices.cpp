#include "tessra/classic_auth_views/SignInScreenServices.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_auth_views {

using classic_auth::AuthError;

namespace {

// A Boolean of the information property list; none when missing or not a Boolean.
std::optional<bool> bundleFlag(const foundation::BundleInfo& bundle, const QString& key)
{
    const std::optional<foundation::Value> value = bundle.object(key);
    if (!value || !value->asNumber() || !value->asNumber()->isBoolean()) {
        return std::nullopt;
    }
    return value->asNumber()->toBool();
}

const classic_texts::CatalogEntry* entryOf(std::span<const classic_texts::CatalogEntry> catalog, const char* key)
{
    for (const classic_texts::CatalogEntry& entry : catalog) {
        if (!entry.isFormat && qstrcmp(entry.key, key) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

SignInFailure failureOf(const AuthError& error)
{
    return { signInFailureKind(error.kind()), error.payload(), error.description() };
}

} // namespace

SignInTexts SignInTexts::fromCatalog(std::span<const classic_texts::CatalogEntry> catalog)
{
    const auto text = [catalog](const char* key) {
        const classic_texts::CatalogEntry* entry = entryOf(catalog, key);
        return entry ? classic_texts::detail::plainText(*entry) : QString();
    };
    return {
        .windowTitle = text("login.window.title"),
        .cancel = text("Cancel"),
        .loginButtonAuthenticate = text("login.button.authenticate"),
        .loginButtonTeam = text("login.button.team"),
        .loginButtonForgotPassword = text("login.button.forgot_password"),
        .usernamePlaceholder = text("login.textfield.username_placeholder"),
        .passwordPlaceholder = text("login.textfield.password_placeholder"),
        .teamAccountPlaceholder = text("login.textfield.team_acccount_placeholder"),
        .invalidHostDomainName = text("login.error-label.invalid-host-domain-name"),
        .twoStepVerificationSetup = text("login.button.two_step_verification_setup"),
        .twoFactorTitle = text("two_factor_auth.title"),
        .twoFactorAuthenticate = text("two_factor_auth.button.authenticate"),
        .twoFactorCancel = text("two_factor_auth.button.cancel"),
        .twoFactorDescription = text("two_factor_auth.label.descrption"),
        .twoFactorPlaceholder = text("two_factor_auth.textfield.placeholder"),
        .twoFactorPublish = text("two_factor_auth.button.publish"),
    };
}

QString DeviceScreenServices::text(const char* key) const
{
    const classic_texts::CatalogEntry* entry = entryOf(texts, key);
    if (!entry) {
        entry = entryOf(classic_texts::textCatalog(), key);
    }
    return entry ? classic_texts::detail::plainText(*entry) : QString::fromUtf8(key);
}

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
                signIn->authenticate(
                    parameter, [completion = std::move(completion)](const classic_auth::AuthResult& result) {
                        completion(signInResultOf<AuthError>(result, failureOf));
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
        .texts = SignInTexts::fromCatalog(classic_texts::textCatalog()),
        .login = std::move(login),
        .twoStep = std::move(twoStep),
        .makeTextField = {},
        .openURL = [appShell](const QUrl& url) { appShell->openURL(url); },
        .defaultDomain = defaultDomain,
        .logger = signInLogger(),
    };
}

} // namespace tessra::classic_auth_views
