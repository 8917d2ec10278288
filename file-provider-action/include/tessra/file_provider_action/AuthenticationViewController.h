#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/logging/Logger.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>

namespace tessra::file_provider_action {

// Signs the user in to a domain (its identifier, the user name, the
// password) and answers once, on the main thread: no text on success, else
// what to tell the user.
using SignIn = std::function<void(const QString& domain, const QString& user, const QString& password,
    std::function<void(std::optional<QString> failure)> done)>;

// The sign-in view the action extension shows for every error: the domain's
// identifier, user name, password, Authenticate and Cancel. Cancel ends the
// request as cancelled by the user; Authenticate signs in with `signIn` and
// completes the request when that succeeds (without one it does nothing).
class AuthenticationViewController : public appkit::ViewController {
    Q_OBJECT

public:
    explicit AuthenticationViewController(SignIn signIn = {});

    QString nibName() const { return QStringLiteral("AuthenticationViewController"); }

    // The outlets; null until the view is loaded.
    QLineEdit* domainField() const { return domain_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* authenticateButton() const { return authenticateButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // Why the last sign-in failed; empty otherwise.
    QLabel* messageLabel() const { return message_; }
    QLabel* explanationLabel() const { return explanation_; }
    // The line above the form that says why the sign-in is asked for.
    void setExplanation(const QString& text);

public Q_SLOTS:
    void authenticate();
    void cancel();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    SignIn signIn_;
    logging::Logger logger_;
    QPointer<QLabel> message_;
    QPointer<QLabel> explanation_;
    QPointer<QLineEdit> domain_;
    QPointer<QLineEdit> username_;
    QPointer<QLineEdit> password_;
    QPointer<QPushButton> authenticateButton_;
    QPointer<QPushButton> cancelButton_;
};

} // namespace tessra::file_provider_action
