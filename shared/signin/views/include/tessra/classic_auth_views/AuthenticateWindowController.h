#pragma once

#include "tessra/classic_auth_views/AuthInitialViewController.h"
#include "tessra/classic_auth_views/DeviceAuthStateCheckerViewController.h"
#include "tessra/classic_auth_views/DeviceRegisterViewController.h"
#include "tessra/classic_auth_views/LoginViewController.h"
#include "tessra/classic_auth_views/SignInServices.h"
#include "tessra/classic_auth_views/TwoStepVerificationViewController.h"

#include <tessra/appkit/WindowController.h>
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

// The sign-in window: shows one screen at a time and moves between them as
// they report. Main thread only.
class AuthenticateWindowController : public appkit::WindowController,
                                     private LoginViewControllerDelegate,
                                     private TwoStepVerificationViewControllerDelegate,
                                     private AuthInitialViewControllerDelegate,
                                     private DeviceRegisterViewControllerDelegate,
                                     private DeviceAuthStateCheckerViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString layoutIdentifier = QStringLiteral("AuthenticateWindowController");

    // Opens at the sign-in check when the application context holds a
    // sign-in, at the login form otherwise. The services must outlive it.
    static std::unique_ptr<AuthenticateWindowController> instantiate(SignInServices& services, const QString& hostname);

    AuthenticateWindowController();
    ~AuthenticateWindowController() override;

    void setDelegate(AuthenticateWindowControllerDelegate* delegate) { delegate_ = delegate; }
    const QString& hostname() const { return hostname_; }

    void dismiss();
    void showLoginVC(const QString& hostname);
    void showInitialVC(const classic_auth::AuthenticateContext& context);
    void showTwoStepVerificationVC(const classic_auth::AuthParameter& authParam, const QString& tokenType);
    void showDeviceRegisterVC(
        const classic_auth::AuthenticateContext& context, classic_auth::DeviceAuthorizationError error) override;
    void showDeviceAuthStateCheckerVC(const classic_auth::AuthenticateContext& context);
    void logout() override;
    void didAuthorize(const classic_auth::AuthenticateContext& context) override;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    void replaceScreen(std::unique_ptr<appkit::ViewController> screen);

    bool loginViewControllerWillAuthenticate(LoginViewController& view, const QString& hostname) override;
    void loginViewControllerDidAuthenticate(LoginViewController& view, const classic_auth::AuthParameter& parameter,
        const classic_auth::OAuthCredential& credential) override;
    void loginViewControllerRequireOnetimeToken(
        LoginViewController& view, const classic_auth::AuthParameter& parameter, const QString& tokenType) override;
    void loginViewControllerDidCancel(LoginViewController& view) override;
    void twoStepVerificationViewControllerDidAuthenticate(
        TwoStepVerificationViewController& view, const classic_auth::AuthenticateContext& context) override;
    void twoStepVerificationViewControllerDidCancel(TwoStepVerificationViewController& view) override;
    void authInitialViewControllerDidAuthorize(
        AuthInitialViewController& view, const classic_auth::AuthenticateContext& context) override;
    void authInitialViewControllerDidFail(AuthInitialViewController& view, classic_auth::DeviceAuthorizationError error,
        const classic_auth::AuthenticateContext& context) override;
    void deviceRegisterViewControllerDidRegister(
        DeviceRegisterViewController& view, const classic_auth::AuthenticateContext& context) override;
    void deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController& view) override;

    SignInServices* services_ = nullptr;
    QString hostname_;
    AuthenticateWindowControllerDelegate* delegate_ = nullptr;
};

// The application delegate's field for the sign-in window controller.
using AuthWindowSlot = appkit::WindowControllerSlot<AuthenticateWindowController>;

} // namespace tessra::classic_auth_views
