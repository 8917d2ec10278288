#include "tessra/classic_auth_views/SignInWindowController.h"

namespace tessra::classic_auth_views {

using classic_auth::AuthenticateContext;
using classic_auth::AuthParameter;
using classic_auth::DeviceAuthorizationError;
using classic_auth::OAuthCredential;

SignInWindowController::SignInWindowController() = default;
SignInWindowController::~SignInWindowController()
{
    detachScreen();
}

void SignInWindowController::setUp(
    std::shared_ptr<const SignInScreenServices> screens, const DeviceScreenServices& devices, const QString& hostname)
{
    screens_ = std::move(screens);
    devices_.emplace(devices);
    hostname_ = hostname;
}

void SignInWindowController::openAt(const std::optional<AuthenticateContext>& kept)
{
    if (kept) {
        resume(*kept);
    } else {
        showLoginVC(hostname_);
    }
}

void SignInWindowController::logInfo(const char* function, const QString& name) const
{
    TESSRA_LOG_INFO(screens_->logger, function, QStringLiteral("[AuthenticateWindowController] ") + name);
}

std::unique_ptr<QWidget> SignInWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("AuthenticateWindow"));
    window->setMinimumWidth(360);
    return window;
}

void SignInWindowController::windowDidLoad()
{
    window()->setWindowTitle(screens_->texts.windowTitle);
}

void SignInWindowController::windowWillClose()
{
    logInfo("windowWillClose(_:)", QStringLiteral("windowWillClose"));
    tellDelegateWillClose();
}

void SignInWindowController::dismiss()
{
    logInfo("dismiss()", QStringLiteral("dismiss"));
    close();
}

void SignInWindowController::detachScreen()
{
    if (detachScreen_) {
        detachScreen_();
    }
}

void SignInWindowController::showLoginVC(const QString& hostname)
{
    auto screen = LoginViewController::instantiate(screens_, hostname);
    screen->setDelegate(this);
    // With the host: a window opened for a second host is told apart.
    replaceScreen("showLoginVC(withHostname:)", QStringLiteral("showLoginVC: ") + hostname, std::move(screen));
}

void SignInWindowController::showTwoStepVerificationVC(const AuthParameter& authParam, const QString& tokenType)
{
    auto screen = TwoStepVerificationViewController::instantiate(screens_, hostname_, authParam, tokenType);
    screen->setDelegate(this);
    replaceScreen("showTwoStepVerificationVC(authParam:tokenType:)", QStringLiteral("showTwoStepVerificationVC"),
        std::move(screen));
}

void SignInWindowController::showDeviceRegisterVC(const AuthenticateContext& context, DeviceAuthorizationError error)
{
    auto screen = DeviceRegisterViewController::instantiate(*devices_, { context, error });
    screen->setDelegate(this);
    replaceScreen("showDeviceRegisterVC(context:error:)", QStringLiteral("showDeviceRegisterVC"), std::move(screen));
}

void SignInWindowController::showDeviceAuthStateCheckerVC(const AuthenticateContext& context)
{
    auto screen = DeviceAuthStateCheckerViewController::instantiate(*devices_, context);
    screen->setDelegate(this);
    replaceScreen(
        "showDeviceAuthStateCheckerVC(context:)", QStringLiteral("showDeviceAuthStateCheckerVC"), std::move(screen));
}

bool SignInWindowController::loginViewControllerWillAuthenticate(LoginViewController&, const QString& hostname)
{
    hostname_ = hostname;
    return true;
}

void SignInWindowController::loginViewControllerDidAuthenticate(
    LoginViewController&, const AuthParameter& parameter, const OAuthCredential& credential)
{
    didSignIn({ hostname_, parameter, credential }, false);
}

void SignInWindowController::loginViewControllerRequireOnetimeToken(
    LoginViewController&, const AuthParameter& parameter, const QString& tokenType)
{
    showTwoStepVerificationVC(parameter, tokenType);
}

void SignInWindowController::loginViewControllerDidCancel(LoginViewController&)
{
    dismiss();
}

void SignInWindowController::twoStepVerificationViewControllerDidAuthenticate(
    TwoStepVerificationViewController&, const AuthenticateContext& context)
{
    didSignIn(context, true);
}

void SignInWindowController::twoStepVerificationViewControllerDidCancel(TwoStepVerificationViewController&)
{
    dismiss();
}

void SignInWindowController::deviceRegisterViewControllerDidRegister(
    DeviceRegisterViewController&, const AuthenticateContext& context)
{
    showDeviceAuthStateCheckerVC(context);
}

void SignInWindowController::deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController&)
{
    logout();
}

} // namespace tessra::classic_auth_views
