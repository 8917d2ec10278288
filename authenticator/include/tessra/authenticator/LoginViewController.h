/*
 * Declares the sign-in form and the delegate through which it hands its outcome to the window
 * controller. The layout registry builds the form with its plain constructor, instantiate takes
 * the services and host that go with it, and the owner sets the delegate after that. A successful
 * sign-in is reported with its credential, while a demand for a one-time token is passed on with
 * the parameters needed to sign in again.
 */
#pragma once

#include "tessra/authenticator/AuthError.h"
#include "tessra/authenticator/AuthenticatorServices.h"
#include "tessra/authenticator/EditableTextField.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/BackendClient.h>
#include <tessra/classic_auth_views/ProgressIndicator.h>

#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

namespace tessra::authenticator {

class LoginViewController;

// The window controller implements this and swaps the shown screen inside both sign-in calls, so
// the form must expect to have lost its place, and its delegate, when such a call returns.
class LoginViewControllerDelegate {
public:
    virtual ~LoginViewControllerDelegate() = default;
    virtual QString hostname() const = 0;
    virtual void loginViewControllerDidAuthenticate(LoginViewController& view,
        const classic_auth::AuthParameter& authParam, const classic_auth::OAuthCredential& credential)
        = 0;
    virtual void showTwoStepVerificationVC(const classic_auth::AuthParameter& authParam, const QString& tokenType) = 0;
    virtual void close() = 0;
};

// Shared with the token screen; both screens start in end.
enum class AuthState { begin, end };

// The first screen: the host, user name, password and, when needed, the team
// account; signs in and shows the failures. Main thread only.
class LoginViewController : public appkit::ViewController {
    Q_OBJECT
public:
    struct Context {
        QString hostname;
    };
    static inline const QString layoutIdentifier = QStringLiteral("LoginViewController");

    static std::unique_ptr<LoginViewController> instantiate(AuthenticatorServices& services, const Context& context);

    LoginViewController();
    ~LoginViewController() override;

    // Not owned. The window controller sets it to null before it puts another screen in place, so
    // a late answer no longer reaches the controller.
    void setDelegate(LoginViewControllerDelegate* delegate) { delegate_ = delegate; }
    LoginViewControllerDelegate* delegate() const { return delegate_; }
    const std::optional<Context>& context() const { return context_; }
    AuthState authState() const { return authState_; }

    QPushButton* authenticateButton() const { return authenticateButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    BasicTextField* domainTextField() const { return domainTextField_; }
    QPushButton* forgotPasswordButton() const { return forgotPasswordButton_; }
    SecureTextField* passwordTextField() const { return passwordTextField_; }
    classic_auth_views::ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    BasicTextField* teamAccountTextField() const { return teamAccountTextField_; }
    QPushButton* teamButton() const { return teamButton_; }
    BasicTextField* usernameTextField() const { return usernameTextField_; }
    const std::vector<QPointer<QLineEdit>>& textFields() const { return textFields_; }

    void authenticateAction();
    void cancelAction();
    void teamAction();
    void forgotPasswordAction();
    void controlTextDidChange();
    void setTeamAccountHidden(bool hidden);
    classic_auth::AuthParameter authParam() const;
    void handleAuthError(const AuthError& error, const classic_auth::AuthParameter& authParam);
    void showOverlappedEmailAlert(const QString& message);
    void showTwoStepSetupAlert(const QString& message);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void setAuthState(AuthState state);
    // By default then is empty, and calling an empty std::function throws, so it has to be tested
    // before use.
    void showCriticalSheet(const QString& message, std::function<void()> then = {});

    // Null in a form made by the constructor alone, which is how the registry makes it. The object
    // is not owned and must outlive the form.
    AuthenticatorServices* services_ = nullptr;
    std::optional<Context> context_;
    LoginViewControllerDelegate* delegate_ = nullptr;
    AuthState authState_ = AuthState::end;
    int attempt_ = 0;
    std::vector<QPointer<QLineEdit>> textFields_;

    // Each QPointer is null until it is given a widget and turns null again when that widget is
    // deleted, so the accessors above can return null.
    QPointer<QPushButton> authenticateButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<BasicTextField> domainTextField_;
    QPointer<QPushButton> forgotPasswordButton_;
    QPointer<SecureTextField> passwordTextField_;
    QPointer<classic_auth_views::ProgressIndicator> progressIndicator_;
    QPointer<BasicTextField> teamAccountTextField_;
    QPointer<QPushButton> teamButton_;
    QPointer<BasicTextField> usernameTextField_;
};

} // namespace tessra::authenticator
