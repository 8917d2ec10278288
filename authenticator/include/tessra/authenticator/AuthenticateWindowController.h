/*
 * Declares the window that leads a user through sign-in, two-step verification, device
 * registration and the final URL screen. The screens report to it through delegate interfaces, and
 * it answers by replacing the current screen with the next. The interfaces are inherited
 * privately, so outside code cannot use the window as a screen's delegate.
 * appkit::WindowController has to stay the first base, because moc expects the QObject-derived
 * class there.
 */
#pragma once

#include "tessra/authenticator/AuthURLViewController.h"
#include "tessra/authenticator/AuthenticatorServices.h"
#include "tessra/authenticator/LoginViewController.h"
#include "tessra/authenticator/TwoStepVerificationViewController.h"

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_auth_views/DeviceAuthStateCheckerViewController.h>
#include <tessra/classic_auth_views/DeviceRegisterViewController.h>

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

// The sign-in window of one host: one screen at a time, the next chosen by
// what the current one reports. Main thread only.
class AuthenticateWindowController : public appkit::WindowController,
                                     private LoginViewControllerDelegate,
                                     private TwoStepVerificationViewControllerDelegate,
                                     private AuthURLViewControllerDelegate,
                                     private classic_auth_views::DeviceRegisterViewControllerDelegate,
                                     private classic_auth_views::DeviceAuthStateCheckerViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString layoutIdentifier = QStringLiteral("AuthenticateWindowController");

    // Opens at the URL view when the environment holds a sign-in, at the
    // login view otherwise. The services must outlive the controller.
    static std::unique_ptr<AuthenticateWindowController> instantiate(
        AuthenticatorServices& services, const QString& hostname);

    // Takes neither services nor host name; instantiate is the call that supplies them.
    AuthenticateWindowController();
    ~AuthenticateWindowController() override;

    // May be null. The application delegate sets itself after creating the window and passes null
    // when it is destroyed first.
    void setDelegate(AuthenticateWindowControllerDelegate* delegate) { delegate_ = delegate; }
    QString hostname() const override { return hostname_; }

    void showLoginVC();
    // Also called from outside, when a URL arrives or the menu item is chosen while the window
    // exists and a sign-in is on record.
    void showAuthURLVC(const classic_auth::AuthenticateContext& context);
    // Public and an override at once: a screen can ask for this step through its delegate
    // interface, and the context keeps the sign-in while the error tells why registration is
    // needed.
    void showDeviceRegisterVC(
        const classic_auth::AuthenticateContext& context, classic_auth::DeviceAuthorizationError error) override;
    void showDeviceAuthStateCheckerVC(const classic_auth::AuthenticateContext& context);
    // Carries the entered sign-in data on, so the next screen can repeat the call with a one-time
    // token added.
    void showTwoStepVerificationVC(const classic_auth::AuthParameter& authParam, const QString& tokenType) override;
    void logout() override;
    // The qualified name matters: an unqualified call would come back to this override and never
    // end.
    void close() override { appkit::WindowController::close(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    // Takes ownership of the new screen, so the caller must not use its pointer afterwards.
    void replaceScreen(std::unique_ptr<appkit::ViewController> screen);
    // Takes the pair that both the login and the two-step callbacks deliver, so either way of
    // signing in can continue from here.
    void didSignIn(const classic_auth::AuthParameter& authParam, const classic_auth::OAuthCredential& credential);

    void loginViewControllerDidAuthenticate(LoginViewController& view, const classic_auth::AuthParameter& authParam,
        const classic_auth::OAuthCredential& credential) override;
    void twoStepVerificationViewControllerDidAuthenticate(TwoStepVerificationViewController& view,
        const classic_auth::AuthParameter& authParam, const classic_auth::OAuthCredential& credential) override;
    void authURLViewControllerDidFail(AuthURLViewController& view, classic_auth::DeviceAuthorizationError error,
        const classic_auth::AuthenticateContext& context) override;
    void deviceRegisterViewControllerDidRegister(classic_auth_views::DeviceRegisterViewController& view,
        const classic_auth::AuthenticateContext& context) override;
    void deviceRegisterViewControllerDidRequestLogout(classic_auth_views::DeviceRegisterViewController& view) override;
    void didAuthorize(const classic_auth::AuthenticateContext& context) override;

    // Null until set and not owned; the same services are handed on to the screens.
    AuthenticatorServices* services_ = nullptr;
    QString hostname_;
    AuthenticateWindowControllerDelegate* delegate_ = nullptr;
};

} // namespace tessra::authenticator
