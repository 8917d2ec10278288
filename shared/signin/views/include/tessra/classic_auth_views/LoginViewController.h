#pragma once

#include "tessra/classic_auth_views/ProgressIndicator.h"
#include "tessra/classic_auth_views/SignInScreenServices.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/BackendClient.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace tessra::classic_auth_views {

// Declared ahead because the delegate's methods take the form by reference before the class itself
// is defined.
class LoginViewController;

// The sign-in window controller's side of the login form.
class LoginViewControllerDelegate {
public:
    virtual ~LoginViewControllerDelegate() = default;
    // Asked only where the form resolves the server text: a sign-in to the
    // resolved host is about to be sent. False when the application could
    // not switch to that host: the sign-in is then dropped.
    virtual bool loginViewControllerWillAuthenticate(LoginViewController& view, const QString& hostname) = 0;
    // Has to follow a loginViewControllerWillAuthenticate() that returned true: the window
    // controller takes the host of the new sign-in context from what it recorded there, since this
    // call carries no host.
    virtual void loginViewControllerDidAuthenticate(LoginViewController& view,
        const classic_auth::AuthParameter& parameter, const classic_auth::OAuthCredential& credential)
        = 0;
    // The parameter goes on to the two-step screen, which signs in again with it plus the code.
    // The token type travels with it as the string that tells that screen which kind of code is
    // wanted.
    virtual void loginViewControllerRequireOnetimeToken(
        LoginViewController& view, const classic_auth::AuthParameter& parameter, const QString& tokenType)
        = 0;
    // The window controller closes the whole window on this call, not just the form.
    virtual void loginViewControllerDidCancel(LoginViewController& view) = 0;
};

// The login form: server, login or e-mail address, password and, when asked
// for, a team account. Main thread only.
class LoginViewController : public appkit::ViewController {
    Q_OBJECT
public:
    struct Context {
        QString hostname;
    };
    // The state describes a request, not the user: a new form starts at end, which means that no
    // sign-in is running.
    enum class AuthState { begin, end };

    static inline const QString layoutIdentifier = QStringLiteral("LoginViewController");

    // From the layout "Authenticate".
    static std::unique_ptr<LoginViewController> instantiate(
        std::shared_ptr<const SignInScreenServices> services, const QString& hostname);
    // The classic client's form; the services must outlive the view.
    static std::unique_ptr<LoginViewController> instantiate(SignInServices& services, const QString& hostname);

    LoginViewController();
    ~LoginViewController() override;

    // The form does not own its delegate. The window controller passes null here when it replaces
    // the form or is destroyed, so each use of the pointer needs a null check.
    void setDelegate(LoginViewControllerDelegate* delegate) { delegate_ = delegate; }
    LoginViewControllerDelegate* delegate() const { return delegate_; }
    const Context& context() const { return context_; }
    AuthState authState() const { return authState_; }

    // Outlets.
    QPushButton* authenticateButton() const { return authenticateButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLineEdit* domainTextField() const { return domainTextField_; }
    QPushButton* forgotPasswordButton() const { return forgotPasswordButton_; }
    QLineEdit* passwordTextField() const { return passwordTextField_; }
    ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QLineEdit* teamAccountTextField() const { return teamAccountTextField_; }
    QPushButton* teamButton() const { return teamButton_; }
    QLineEdit* usernameTextField() const { return usernameTextField_; }
    QWidget* signupStackView() const { return signupStackView_; }
    QPushButton* signupButton() const { return signupButton_; }
    // The server, user, password and team-account fields, in this order.
    const std::vector<QPointer<QLineEdit>>& textFields() const { return textFields_; }

    // Actions.
    void cancelAction();
    void authenticateAction();
    void teamAction();
    void forgotPasswordAction();
    void signupAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void authenticate();
    void handleAuthError(const SignInFailure& failure, const classic_auth::AuthParameter& parameter);
    void logAuthError(const SignInFailure& failure);
    void showTwoStepSetUpAlert(const QString& message);
    void cancelAuthenticate();
    void setAuthState(AuthState state);
    void updateControls();
    classic_auth::AuthParameter makeAuthParameter() const;
    void showTeamAccountField();
    void validateInput();
    void fillStoredLogin();
    void showInvalidHostAlert();
    void openServicePage(const QString& path);

    std::shared_ptr<const SignInScreenServices> services_;
    LoginViewControllerDelegate* delegate_ = nullptr;
    // QPointer entries go null when a field is deleted with the view, so a loop over them has to
    // allow for null.
    std::vector<QPointer<QLineEdit>> textFields_;
    Context context_;
    AuthState authState_ = AuthState::end;
    // The sign-in whose answer counts; cancelling moves it on.
    quint64 attempt_ = 0;

    QPointer<QPushButton> authenticateButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QLineEdit> domainTextField_;
    QPointer<QPushButton> forgotPasswordButton_;
    QPointer<QLineEdit> passwordTextField_;
    QPointer<ProgressIndicator> progressIndicator_;
    QPointer<QLineEdit> teamAccountTextField_;
    QPointer<QPushButton> teamButton_;
    QPointer<QLineEdit> usernameTextField_;
    QPointer<QWidget> signupStackView_;
    QPointer<QPushButton> signupButton_;
};

} // namespace tessra::classic_auth_views
