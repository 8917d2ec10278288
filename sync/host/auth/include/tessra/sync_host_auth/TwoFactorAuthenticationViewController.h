#pragma once

#include "tessra/sync_host_auth/AuthenticationServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth_views/ProgressIndicator.h>
#include <tessra/logging/Logger.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace tessra::sync_host_auth {

// The one-time password page, shown over the sign-in form: signs in again
// with the code, or asks the service to issue a new one. Main thread only.
class TwoFactorAuthenticationViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int codeLength = 6;

    explicit TwoFactorAuthenticationViewController(AuthenticationServices services);
    ~TwoFactorAuthenticationViewController() override;

    void setDelegate(AuthenticationDelegate* delegate) { delegate_ = delegate; }
    bool isAttempting() const { return isAttempting_; }

    QLineEdit* onetimePasswordField() const { return onetimePasswordField_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* issueOnetimePasswordButton() const { return issueOnetimePasswordButton_; }
    classic_auth_views::ProgressIndicator* indicator() const { return indicator_; }

    void attemptAuthentication();
    void issueOnetimePassword();
    void cancel();
    // Keeps the first six characters as the user sees them.
    void controlTextDidChange();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void setAttempting(bool attempting);
    void finish(const char* function);
    void showAlert(const QString& message, const QString& informative = {});

    AuthenticationServices services_;
    AuthenticationDelegate* delegate_ = nullptr;
    logging::Logger logger_;
    bool isAttempting_ = false;
    quint64 attempt_ = 0;

    QPointer<QLineEdit> onetimePasswordField_;
    QPointer<QPushButton> loginButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QPushButton> issueOnetimePasswordButton_;
    QPointer<classic_auth_views::ProgressIndicator> indicator_;
};

} // namespace tessra::sync_host_auth
