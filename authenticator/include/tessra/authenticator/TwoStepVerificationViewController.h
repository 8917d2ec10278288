/*
 * Declares the second sign-in screen, which takes over when the first form reports that a one-time
 * token is needed. It is built with the host, the first form's parameters and the token type, and
 * on success it passes parameters and a credential to its delegate. The window controller then
 * takes the host back from the screen and moves on to the device URL.
 */
#pragma once

#include "tessra/authenticator/AuthError.h"
#include "tessra/authenticator/AuthenticatorServices.h"
#include "tessra/authenticator/EditableTextField.h"
#include "tessra/authenticator/LoginViewController.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/BackendClient.h>
#include <tessra/classic_auth_views/ProgressIndicator.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace tessra::authenticator {

class TwoStepVerificationViewController;

// The window controller reads the host from the view and then replaces the screen, all within the
// authentication call, so nothing after that call should count on the delegate still being set.
class TwoStepVerificationViewControllerDelegate {
public:
    virtual ~TwoStepVerificationViewControllerDelegate() = default;
    virtual void twoStepVerificationViewControllerDidAuthenticate(TwoStepVerificationViewController& view,
        const classic_auth::AuthParameter& authParam, const classic_auth::OAuthCredential& credential)
        = 0;
    virtual void close() = 0;
};

// Takes the six-character one-time token and signs in again with it; can ask
// the service to e-mail a token unless an authenticator application's token
// was asked for. Main thread only.
class TwoStepVerificationViewController : public appkit::ViewController {
    Q_OBJECT
public:
    // The registry key: registerScreen files the class under this string, and a lookup must use
    // the same one.
    static inline const QString layoutIdentifier = QStringLiteral("TwoStepVerificationViewController");
    static inline const QString totpTokenType = QStringLiteral("require_totp_onetime_token");
    static constexpr int tokenLength = 6;

    static std::unique_ptr<TwoStepVerificationViewController> instantiate(AuthenticatorServices& services,
        const QString& hostname, const classic_auth::AuthParameter& authParam, const QString& tokenType);

    TwoStepVerificationViewController();
    ~TwoStepVerificationViewController() override;

    void setDelegate(TwoStepVerificationViewControllerDelegate* delegate) { delegate_ = delegate; }
    TwoStepVerificationViewControllerDelegate* delegate() const { return delegate_; }
    // Refers to the screen's own member, so a caller that outlives the screen has to copy the
    // string, as the window controller does.
    const std::optional<QString>& hostname() const { return hostname_; }
    const std::optional<classic_auth::AuthParameter>& authParam() const { return authParam_; }
    const std::optional<QString>& tokenType() const { return tokenType_; }
    AuthState authState() const { return authState_; }

    QPushButton* authenticateButton() const { return authenticateButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* headerLabel() const { return headerLabel_; }
    QLabel* onetimeTokenLabel() const { return onetimeTokenLabel_; }
    BasicTextField* onetimeTokenTextField() const { return onetimeTokenTextField_; }
    classic_auth_views::ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QPushButton* publishOnetimeTokenButton() const { return publishOnetimeTokenButton_; }

    void authenticateAction();
    void publishOnetimeTokenAction();
    void cancelAction();
    void controlTextDidChange();
    void handleAuthError(const AuthError& error);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void setAuthState(AuthState state);
    classic_auth::AuthParameter callParameter() const;

    // Not owned; the services must outlive the screen.
    AuthenticatorServices* services_ = nullptr;
    // These three are optionals because the registry constructs the screen without arguments,
    // before their values are known.
    std::optional<QString> hostname_;
    std::optional<classic_auth::AuthParameter> authParam_;
    std::optional<QString> tokenType_;
    TwoStepVerificationViewControllerDelegate* delegate_ = nullptr;
    AuthState authState_ = AuthState::end;
    int attempt_ = 0;

    // Null until a widget is assigned, and null again after Qt deletes it, since QPointer follows
    // the object's life.
    QPointer<QPushButton> authenticateButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QLabel> headerLabel_;
    QPointer<QLabel> onetimeTokenLabel_;
    QPointer<BasicTextField> onetimeTokenTextField_;
    QPointer<classic_auth_views::ProgressIndicator> progressIndicator_;
    QPointer<QPushButton> publishOnetimeTokenButton_;
};

} // namespace tessra::authenticator
