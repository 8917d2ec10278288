/*
 * Declares the screen that obtains a device-authentication URL for a finished sign-in and offers
 * it for copying or opening. It is made with the services and the sign-in context, and moves
 * through the initial, loading and fetched states. A failure goes to the delegate, which decides
 * what to show next.
 */
#pragma once

#include "tessra/authenticator/AuthenticatorServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/DeviceAuthorizationError.h>
#include <tessra/classic_auth_views/ProgressIndicator.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace tessra::authenticator {

class AuthURLViewController;

class AuthURLViewControllerDelegate {
public:
    virtual ~AuthURLViewControllerDelegate() = default;
    // Passes the context along with the error, so the receiver can go on with the same sign-in,
    // for example to register the device.
    virtual void authURLViewControllerDidFail(AuthURLViewController& view,
        classic_auth::DeviceAuthorizationError error, const classic_auth::AuthenticateContext& context)
        = 0;
};

// The last screen: fetches a one-time device-authentication URL on every
// appearance and copies it or opens it in the browser. The URL is a secret:
// it is never logged and lives only in this screen.
class AuthURLViewController : public appkit::ViewController {
    Q_OBJECT
public:
    enum class State { initial, loading, fetched };
    static inline const QString layoutIdentifier = QStringLiteral("AuthURLViewController");

    static std::unique_ptr<AuthURLViewController> instantiate(
        AuthenticatorServices& services, const classic_auth::AuthenticateContext& context);

    // Leaves the services null and the context empty; instantiate is the way to get a screen that
    // has both.
    AuthURLViewController();
    ~AuthURLViewController() override;

    void setDelegate(AuthURLViewControllerDelegate* delegate) { delegate_ = delegate; }
    AuthURLViewControllerDelegate* delegate() const { return delegate_; }
    const std::optional<classic_auth::AuthenticateContext>& context() const { return context_; }
    // Empty until a URL has been fetched, so callers must check before using it.
    const std::optional<QString>& deviceAuthenticationURL() const { return deviceAuthenticationURL_; }
    State state() const { return state_; }

    QPushButton* copyButton() const { return copyButton_; }
    QLabel* descriptionLabel() const { return descriptionLabel_; }
    QPushButton* openButton() const { return openButton_; }
    classic_auth_views::ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QLabel* supplementaryLabel() const { return supplementaryLabel_; }

    void fetchAuthenticationURL();
    void updateViews();
    void setResultViewsVisible(bool visible);
    void copyAction();
    void openAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;

private:
    // Not owned; the services must outlive the screen.
    AuthenticatorServices* services_ = nullptr;
    std::optional<classic_auth::AuthenticateContext> context_;
    std::optional<QString> deviceAuthenticationURL_;
    // A plain pointer that is not cleared by itself: the delegate must outlive the screen or be
    // reset with setDelegate.
    AuthURLViewControllerDelegate* delegate_ = nullptr;
    State state_ = State::initial;

    // QPointer turns null when its widget is destroyed, and is null before one is assigned, so the
    // accessors above can return null.
    QPointer<QPushButton> copyButton_;
    QPointer<QLabel> descriptionLabel_;
    QPointer<QPushButton> openButton_;
    QPointer<classic_auth_views::ProgressIndicator> progressIndicator_;
    QPointer<QLabel> supplementaryLabel_;
};

} // namespace tessra::authenticator
