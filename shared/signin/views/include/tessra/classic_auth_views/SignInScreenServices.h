#pragma once

#include <tessra/classic_auth/AuthError.h>
#include <tessra/classic_auth/BackendClient.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_texts/CatalogEntry.h>
#include <tessra/logging/Logger.h>

#include <QLineEdit>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <span>
#include <variant>

namespace tessra::classic_auth_views {

// A failed sign-in as the login and two-step screens act on it. Each program
// maps its own errors to it, with the texts of its own table.
struct SignInFailure {
    enum class Kind {
        onetimeTokenRequired, // payload: the token type (the service's code)
        setupTwoStepVerification, // payload: the message
        overlappedEmail,
        cancel,
        other, // shown as a plain alert
    };
    Kind kind = Kind::other;
    QString payload;
    // What the alert and the log show.
    QString text;
};

using SignInResult = std::variant<classic_auth::OAuthCredential, SignInFailure>;

// The screens' kind of a program's own error kind, by the case names both
// programs' errors share; every other case is a plain alert.
template <class ErrorKind> constexpr SignInFailure::Kind signInFailureKind(ErrorKind kind)
{
    if (kind == ErrorKind::onetimeTokenRequired) {
        return SignInFailure::Kind::onetimeTokenRequired;
    }
    if (kind == ErrorKind::setupTwoStepVerification) {
        return SignInFailure::Kind::setupTwoStepVerification;
    }
    if (kind == ErrorKind::overlappedEmail) {
        return SignInFailure::Kind::overlappedEmail;
    }
    if (kind == ErrorKind::cancel) {
        return SignInFailure::Kind::cancel;
    }
    return SignInFailure::Kind::other;
}

// A program's sign-in result, its credential or its own `Error`, for the screens.
template <class Error, class Result, class ToFailure>
SignInResult signInResultOf(const Result& result, const ToFailure& toFailure)
{
    if (const auto* error = std::get_if<Error>(&result)) {
        return toFailure(*error);
    }
    return std::get<classic_auth::OAuthCredential>(result);
}

// The program's sign-in calls. Exactly one completion runs per call, on the
// main thread; whatever they capture must outlive every screen.
struct SignInCalls {
    using AuthCompletion = std::function<void(const SignInResult&)>;
    using PublishCompletion = std::function<void(const std::optional<classic_auth::PublishOnetimeTokenError>&)>;

    std::function<void(const classic_auth::AuthParameter&, AuthCompletion)> authenticate;
    // Asks the service to send a new one-time token; none is the success.
    std::function<void(const classic_auth::AuthParameter&, PublishCompletion)> publishOnetimeToken;
    // Ends the sign-in requests in flight; their completions report cancel.
    std::function<void()> cancelAuthTasks;
};

// The texts of the window and of its login and two-step screens.
struct SignInTexts {
    // From a program's table, by the keys both tables share; a key the table
    // lacks leaves its text empty.
    static SignInTexts fromCatalog(std::span<const classic_texts::CatalogEntry> catalog);

    QString windowTitle;
    QString cancel;
    QString loginButtonAuthenticate;
    QString loginButtonTeam;
    QString loginButtonForgotPassword;
    QString usernamePlaceholder;
    QString passwordPlaceholder;
    QString teamAccountPlaceholder;
    // Used only where the server text is resolved.
    QString invalidHostDomainName;
    // Used only where the set-up alert offers the set-up page.
    QString twoStepVerificationSetup;
    QString twoFactorTitle;
    QString twoFactorAuthenticate;
    QString twoFactorCancel;
    QString twoFactorDescription;
    QString twoFactorPlaceholder;
    QString twoFactorPublish;
};

// Where the programs' login forms part ways.
struct LoginOptions {
    // Resolves the server text to a configured host; the delegate is then
    // asked to switch to it before the password is sent. Unset: the form
    // signs in where the window's client already points.
    std::function<std::optional<QString>(const QString&)> resolveHostname;
    bool hostEditable = false;
    bool showsSignUp = false;
    // Fills the user and password fields; null: the form starts empty.
    const classic_auth::UserSecretStore* storedLogin = nullptr;
    // Opens the page where two-step verification is set up. Set: the set-up
    // alert offers it beside Cancel; unset: the alert has only "OK".
    std::function<void()> openTwoStepSetUp;
};

// Where the programs' two-step screens part ways.
struct TwoStepOptions {
    // Runs after a successful sign-in with the parameter sent, before the
    // delegate hears of it; unset: nothing is kept.
    std::function<void(const classic_auth::AuthParameter&)> keepSignIn;
};

// Everything the login and two-step screens work with; shared by the
// screens of one window.
struct SignInScreenServices {
    SignInCalls calls;
    SignInTexts texts;
    LoginOptions login;
    TwoStepOptions twoStep;
    // Makes the screens' text fields; unset: plain line edits (the secure one
    // echoes no text).
    std::function<QLineEdit*(QWidget* parent, bool secure)> makeTextField;
    // Opens a page in the default browser.
    std::function<void(const QUrl&)> openURL;
    // The host the web pages fall back to when the server field is empty.
    QString defaultDomain;
    logging::Logger logger;

    QLineEdit* textField(QWidget* parent, bool secure) const;
};

} // namespace tessra::classic_auth_views
