#pragma once

#include "tessra/classic_auth_views/ProgressIndicator.h"
#include "tessra/classic_auth_views/SignInScreenServices.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/Authenticator.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace tessra::classic_auth_views {

class TwoStepVerificationViewController;

// Both calls end the screen's part: the window controller replaces it after success and closes the
// window after a cancel.
class TwoStepVerificationViewControllerDelegate {
public:
    virtual ~TwoStepVerificationViewControllerDelegate() = default;
    // The context must be complete, host and credential included, since it goes to the initial
    // screen as it is and is used there to restore the device secret.
    virtual void twoStepVerificationViewControllerDidAuthenticate(
        TwoStepVerificationViewController& view, const classic_auth::AuthenticateContext& context)
        = 0;
    virtual void twoStepVerificationViewControllerDidCancel(TwoStepVerificationViewController& view) = 0;
};

// Asks for the six-character one-time code of two-step verification and signs
// in again with it; can ask the service to send a code unless an
// authenticator application's code was asked for. Main thread only.
class TwoStepVerificationViewController : public appkit::ViewController {
    Q_OBJECT
public:
    enum class AuthState { begin, end };

    static inline const QString layoutIdentifier = QStringLiteral("TwoStepVerificationViewController");
    // Compared with the token type received from the sign-in core, so it has to match that string
    // exactly, letter case included.
    static inline const QString totpTokenType = QStringLiteral("require_totp_onetime_token");
    static constexpr int tokenLength = 6;

    static std::unique_ptr<TwoStepVerificationViewController> instantiate(
        std::shared_ptr<const SignInScreenServices> services, const QString& hostname,
        const std::optional<classic_auth::AuthParameter>& authParam, const std::optional<QString>& tokenType);
    // The classic client's screen.
    static std::unique_ptr<TwoStepVerificationViewController> instantiate(SignInServices& services,
        const QString& hostname, const std::optional<classic_auth::AuthParameter>& authParam,
        const std::optional<QString>& tokenType);

    TwoStepVerificationViewController();
    ~TwoStepVerificationViewController() override;

    void setDelegate(TwoStepVerificationViewControllerDelegate* delegate) { delegate_ = delegate; }
    TwoStepVerificationViewControllerDelegate* delegate() const { return delegate_; }
    const QString& hostname() const { return hostname_; }
    const std::optional<classic_auth::AuthParameter>& authParam() const { return authParam_; }
    const std::optional<QString>& tokenType() const { return tokenType_; }
    AuthState authState() const { return authState_; }

    QPushButton* authenticateButton() const { return authenticateButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* headerLabel() const { return headerLabel_; }
    QLabel* onetimeTokenLabel() const { return onetimeTokenLabel_; }
    QLineEdit* onetimeTokenTextField() const { return onetimeTokenTextField_; }
    ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QPushButton* publishOnetimeTokenButton() const { return publishOnetimeTokenButton_; }

    void cancelAction();
    void authenticateAction();
    void publishOnetimeTokenAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void setAuthState(AuthState state);
    void applyTokenFieldRule();
    std::optional<classic_auth::AuthParameter> makeParameter() const;
    void handleAuthError(const SignInFailure& failure);

    std::shared_ptr<const SignInScreenServices> services_;
    QString hostname_;
    std::optional<classic_auth::AuthParameter> authParam_;
    std::optional<QString> tokenType_;
    TwoStepVerificationViewControllerDelegate* delegate_ = nullptr;
    AuthState authState_ = AuthState::end;
    // The request whose answer counts; cancelling moves it on.
    quint64 attempt_ = 0;

    // The view owns these widgets; a QPointer reads as null once its widget is gone, which
    // protects an answer that arrives late.
    QPointer<QPushButton> authenticateButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QLabel> headerLabel_;
    QPointer<QLabel> onetimeTokenLabel_;
    QPointer<QLineEdit> onetimeTokenTextField_;
    QPointer<ProgressIndicator> progressIndicator_;
    QPointer<QPushButton> publishOnetimeTokenButton_;
};

} // namespace tessra::classic_auth_views
