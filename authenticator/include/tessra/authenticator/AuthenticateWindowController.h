#pragma once

#include "tessra/authenticator/AuthURLViewController.h"
#include "tessra/authenticator/AuthenticatorServices.h"

#include <tessra/classic_auth_views/SignInWindowController.h>

#include <QString>

#include <memory>

namespace tessra::authenticator {

class AuthenticateWindowController;

class AuthenticateWindowControllerDelegate {
public:
    // The virtual destructor and the interface itself imply no ownership: the window only holds a
    // plain pointer to its delegate.
    virtual ~AuthenticateWindowControllerDelegate() = default;
    // Release the controller here only with deleteLater.
    virtual void authenticateWindowControllerWillClose(AuthenticateWindowController& controller) = 0;
};

// The authenticator's sign-in window: every sign-in leads to the one-time
// device-authentication URL view, and the device screens back to it. Main
// thread only.
class AuthenticateWindowController : public classic_auth_views::SignInWindowController,
                                     private AuthURLViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString layoutIdentifier = QStringLiteral("AuthenticateWindowController");

    // Opens at the URL view when the environment holds a sign-in, at the
    // login view otherwise. The services must outlive the controller.
    static std::unique_ptr<AuthenticateWindowController> instantiate(
        AuthenticatorServices& services, const QString& hostname);

    void setDelegate(AuthenticateWindowControllerDelegate* delegate) { delegate_ = delegate; }

    void showAuthURLVC(const classic_auth::AuthenticateContext& context);
    void logout() override;

protected:
    void tellDelegateWillClose() override;
    void resume(const classic_auth::AuthenticateContext& context) override;
    void didSignIn(const classic_auth::AuthenticateContext& context, bool withOnetimeToken) override;

private:
    void authURLViewControllerDidFail(AuthURLViewController& view, classic_auth::DeviceAuthorizationError error,
        const classic_auth::AuthenticateContext& context) override;
    void didAuthorize(const classic_auth::AuthenticateContext& context) override;

    AuthenticatorServices* services_ = nullptr;
    AuthenticateWindowControllerDelegate* delegate_ = nullptr;
};

} // namespace tessra::authenticator
