#pragma once

#include "tessra/classic_auth_views/DeviceAuthStateCheckerViewController.h"
#include "tessra/classic_auth_views/DeviceRegisterViewController.h"
#include "tessra/classic_auth_views/LoginViewController.h"
#include "tessra/classic_auth_views/SignInScreenServices.h"
#include "tessra/classic_auth_views/SignInServices.h"
#include "tessra/classic_auth_views/TwoStepVerificationViewController.h"

#include <tessra/appkit/WindowController.h>

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::classic_auth_views {

// The sign-in window of one host, as both programs show it: one screen at a
// time, the login, two-step and device screens shared. Each program decides
// where a sign-in leads, what its logout does and which screens of its own
// it adds. Main thread only.
class SignInWindowController : public appkit::WindowController,
                               protected LoginViewControllerDelegate,
                               protected TwoStepVerificationViewControllerDelegate,
                               protected DeviceRegisterViewControllerDelegate,
                               protected DeviceAuthStateCheckerViewControllerDelegate {
    Q_OBJECT
public:
    ~SignInWindowController() override;

    const QString& hostname() const { return hostname_; }

    void dismiss();
    void showLoginVC(const QString& hostname);
    void showTwoStepVerificationVC(const classic_auth::AuthParameter& authParam, const QString& tokenType);
    void showDeviceRegisterVC(
        const classic_auth::AuthenticateContext& context, classic_auth::DeviceAuthorizationError error) override;
    void showDeviceAuthStateCheckerVC(const classic_auth::AuthenticateContext& context);

protected:
    SignInWindowController();

    // Before the first screen; the device services must outlive the window.
    void setUp(std::shared_ptr<const SignInScreenServices> screens, const DeviceScreenServices& devices,
        const QString& hostname);
    // The first screen: where a kept sign-in resumes, else the login form.
    void openAt(const std::optional<classic_auth::AuthenticateContext>& kept);
    virtual void resume(const classic_auth::AuthenticateContext& context) = 0;
    const logging::Logger& logger() const { return screens_->logger; }
    // Logs "[AuthenticateWindowController] <name>".
    void logInfo(const char* function, const QString& name) const;
    // Logs "[AuthenticateWindowController] <name>" and shows `screen`, its
    // delegate set; the previous one is released with the window's content,
    // its delegate cleared first: it may still finish a request before it is
    // deleted.
    template <class Screen>
    void replaceScreen(const char* function, const QString& name, std::unique_ptr<Screen> screen)
    {
        logInfo(function, name);
        detachScreen();
        detachScreen_ = [shown = QPointer<Screen>(screen.get())] {
            if (shown) {
                shown->setDelegate(nullptr);
            }
        };
        setContentViewController(std::move(screen));
    }
    // A sign-in succeeded: from the login form, or with a one-time token.
    virtual void didSignIn(const classic_auth::AuthenticateContext& context, bool withOnetimeToken) = 0;
    // The window is about to close: the program's delegate is told.
    virtual void tellDelegateWillClose() = 0;

    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

    bool loginViewControllerWillAuthenticate(LoginViewController& view, const QString& hostname) override;
    void loginViewControllerDidAuthenticate(LoginViewController& view, const classic_auth::AuthParameter& parameter,
        const classic_auth::OAuthCredential& credential) override;
    void loginViewControllerRequireOnetimeToken(
        LoginViewController& view, const classic_auth::AuthParameter& parameter, const QString& tokenType) override;
    void loginViewControllerDidCancel(LoginViewController& view) override;
    void twoStepVerificationViewControllerDidAuthenticate(
        TwoStepVerificationViewController& view, const classic_auth::AuthenticateContext& context) override;
    void twoStepVerificationViewControllerDidCancel(TwoStepVerificationViewController& view) override;
    void deviceRegisterViewControllerDidRegister(
        DeviceRegisterViewController& view, const classic_auth::AuthenticateContext& context) override;
    void deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController& view) override;

private:
    void detachScreen();

    std::shared_ptr<const SignInScreenServices> screens_;
    std::optional<DeviceScreenServices> devices_;
    QString hostname_;
    std::function<void()> detachScreen_;
};

} // namespace tessra::classic_auth_views
