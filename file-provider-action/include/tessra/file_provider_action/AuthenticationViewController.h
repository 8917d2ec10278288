#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/logging/Logger.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace tessra::file_provider_action {

// The sign-in view the action extension shows for every error: the domain's
// identifier, user name, password, Authenticate and Cancel. Cancel ends the
// request as cancelled by the user; Authenticate has no effect here.
class AuthenticationViewController : public appkit::ViewController {
    Q_OBJECT

public:
    AuthenticationViewController();

    QString nibName() const { return QStringLiteral("AuthenticationViewController"); }

    // The outlets; null until the view is loaded.
    QLineEdit* domainField() const { return domain_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* authenticateButton() const { return authenticateButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

public Q_SLOTS:
    void authenticate();
    void cancel();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    logging::Logger logger_;
    QPointer<QLineEdit> domain_;
    QPointer<QLineEdit> username_;
    QPointer<QLineEdit> password_;
    QPointer<QPushButton> authenticateButton_;
    QPointer<QPushButton> cancelButton_;
};

} // namespace tessra::file_provider_action
