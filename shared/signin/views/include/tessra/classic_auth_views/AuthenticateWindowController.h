#pragma once

#include "tessra/classic_auth_views/AuthInitialViewController.h"
#include "tessra/classic_auth_views/SignInServices.h"
#include "tessra/classic_auth_views/SignInWindowController.h"

#include <tessra/appkit/WindowControllerSlot.h>

#include <QString>

#include <memory>

namespace tessra::classic_auth_views {

class AuthenticateWindowController;

// The application delegate's side of the sign-in window.
class AuthenticateWindowControllerDelegate {
public:
    virtual ~AuthenticateWindowControllerDelegate() = default;
    virtual void authenticateWindowControllerDidAuthorize(AuthenticateWindowController& controller) = 0;
    // Log out completely and switch the application to the host. False when
    // no environment could be made for it: the sign-in is then not sent.
    virtual bool authenticateWindowControllerWillAuthenticate(
        AuthenticateWindowController& controller, const QString& hostname)
        = 0;
    // Release the controller here only with deleteLater.
    virtual void authenticateWindowControllerWillClose(AuthenticateWindowController& controller) = 0;
};

// The classic client's sign-in window: after the sign-in, the sign-in check,
// and once the device is accepted the login is stored. Main thread only.
class AuthenticateWindowController : public SignInWindowController, private AuthInitialViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString layoutIdentifier = QStringLiteral("AuthenticateWindowController");

    // Opens at the sign-in check when the application context holds a
    // sign-in, at the login form otherwise. The services must outlive it.
    static std::unique_ptr<AuthenticateWindowController> instantiate(SignInServices& services, const QString& hostname);

    void setDelegate(AuthenticateWindowControllerDelegate* delegate) { delegate_ = delegate; }

    void showInitialVC(const classic_auth::AuthenticateContext& context);
    void logout() override;
    void didAuthorize(const classic_auth::AuthenticateContext& context) override;

protected:
    void tellDelegateWillClose() override;
    void resume(const classic_auth::AuthenticateContext& context) override;
    void didSignIn(const classic_auth::AuthenticateContext& context, bool withOnetimeToken) override;

private:
    bool loginViewControllerWillAuthenticate(LoginViewController& view, const QString& hostname) override;
    void authInitialViewControllerDidAuthorize(
        AuthInitialViewController& view, const classic_auth::AuthenticateContext& context) override;
    void authInitialViewControllerDidFail(AuthInitialViewController& view, classic_auth::DeviceAuthorizationError error,
        const classic_auth::AuthenticateContext& context) override;

    SignInServices* services_ = nullptr;
    AuthenticateWindowControllerDelegate* delegate_ = nullptr;
};

// The application delegate's field for the sign-in window controller.
using AuthWindowSlot = appkit::WindowControllerSlot<AuthenticateWindowController>;

} // namespace tessra::classic_auth_views
