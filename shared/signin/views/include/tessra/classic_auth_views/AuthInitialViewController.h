/*
 * Declares the screen that checks an existing sign-in and the delegate interface that carries its
 * outcome to the window. The screen is made by instantiate from the services and the context to
 * check. It reports either an authorization or a DeviceAuthorizationError, with the context in
 * both cases, so the receiver can move on without asking for it again. Outside code can read the
 * state but not set it.
 */
#pragma once

#include "tessra/classic_auth_views/ProgressIndicator.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/DeviceAuthorizationError.h>

#include <QPointer>

#include <memory>
#include <optional>

namespace tessra::classic_auth_views {

class AuthInitialViewController;

class AuthInitialViewControllerDelegate {
public:
    virtual ~AuthInitialViewControllerDelegate() = default;
    virtual void authInitialViewControllerDidAuthorize(
        AuthInitialViewController& view, const classic_auth::AuthenticateContext& context)
        = 0;
    virtual void authInitialViewControllerDidFail(AuthInitialViewController& view,
        classic_auth::DeviceAuthorizationError error, const classic_auth::AuthenticateContext& context)
        = 0;
};

// The sign-in check: loads the user and the enterprise into the account
// cache, then probes the device restriction. Shows only a progress indicator.
class AuthInitialViewController : public appkit::ViewController {
    Q_OBJECT
public:
    enum class State { initial, loading };

    static inline const QString layoutIdentifier = QStringLiteral("AuthInitialViewController");

    static std::unique_ptr<AuthInitialViewController> instantiate(
        SignInServices& services, const classic_auth::AuthenticateContext& context);

    AuthInitialViewController();
    ~AuthInitialViewController() override;

    void setDelegate(AuthInitialViewControllerDelegate* delegate) { delegate_ = delegate; }
    AuthInitialViewControllerDelegate* delegate() const { return delegate_; }
    const std::optional<classic_auth::AuthenticateContext>& context() const { return context_; }
    State state() const { return state_; }
    ProgressIndicator* progressIndicator() const { return progressIndicator_; }

    void fetchAuthState();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidAppear() override;

private:
    void setState(State state);

    // Not owned, and null in a screen built with the plain constructor; instantiate is the way in
    // that takes the services.
    SignInServices* services_ = nullptr;
    std::optional<classic_auth::AuthenticateContext> context_;
    // Not owned, and null until setDelegate is called.
    AuthInitialViewControllerDelegate* delegate_ = nullptr;
    State state_ = State::initial;
    // QPointer turns null by itself when the widget is destroyed, so progressIndicator() can
    // return null and callers must check it.
    QPointer<ProgressIndicator> progressIndicator_;
};

} // namespace tessra::classic_auth_views
