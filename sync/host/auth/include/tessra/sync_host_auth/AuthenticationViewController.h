#pragma once

#include "tessra/sync_host_auth/AuthenticationServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth_views/ProgressIndicator.h>
#include <tessra/logging/Logger.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace tessra::sync_host_auth {

// The sign-in form: domain, account, password and team name; checks them,
// signs in through the authenticator and hands the next step to the window.
// Main thread only.
class AuthenticationViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit AuthenticationViewController(AuthenticationServices services);
    ~AuthenticationViewController() override;

    void setDelegate(AuthenticationDelegate* delegate) { delegate_ = delegate; }
    AuthenticationDelegate* delegate() const { return delegate_; }
    bool isAttempting() const { return isAttempting_; }

    QLineEdit* domainField() const { return domainField_; }
    QLineEdit* accountField() const { return accountField_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QLineEdit* enterpriseField() const { return enterpriseField_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    classic_auth_views::ProgressIndicator* indicator() const { return indicator_; }
    QPushButton* forgotPasswordButton() const { return forgotPasswordButton_; }

    void attemptAuthentication();
    void cancel();
    void openForgotPasswordPage();

    // The first failing check, in the order domain, account, password, backend.
    std::optional<foundation::Error> validate() const;
    // The backend domain a typed domain names: a backend's own, or the host
    // name of the one backend on that host (without its port); none else.
    static std::optional<QString> domainForInput(const QString& typed);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

private:
    void setAttempting(bool attempting);
    void updateControls();
    void attempt();
    void attemptFailed(const foundation::Error& error);
    void showFailureAlert(const QString& message, const QString& informative, QLineEdit* focus);

    AuthenticationServices services_;
    AuthenticationDelegate* delegate_ = nullptr;
    logging::Logger logger_;
    bool isAttempting_ = false;
    // Tells a cancelled attempt's late answer from the current one.
    quint64 attempt_ = 0;

    QPointer<QLineEdit> domainField_;
    QPointer<QLineEdit> accountField_;
    QPointer<QLineEdit> passwordField_;
    QPointer<QLineEdit> enterpriseField_;
    QPointer<QPushButton> loginButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<classic_auth_views::ProgressIndicator> indicator_;
    QPointer<QPushButton> forgotPasswordButton_;
};

} // namespace tessra::sync_host_auth
