/*
 * Steers the sign-in window from screen to screen and acts as the delegate of each. Login leads to
 * the initial check, with the two-step screen in between when a code is demanded. The check ends
 * in authorization, in the registration screen or in the wait for approval; registering leads on
 * to that wait, and a logout returns to the login form. All changes go through replaceScreen(),
 * which cuts the old screen off first. hostname_ is shared by these steps and follows the host of
 * the latest accepted sign-in.
 */
#include "tessra/classic_auth_views/AuthenticateWindowController.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_auth_views {

using classic_auth::AuthenticateContext;
using classic_auth::AuthParameter;
using classic_auth::DeviceAuthorizationError;
using classic_auth::OAuthCredential;

namespace {

void logInfo(const char* function, const QString& name)
{
    TESSRA_LOG_INFO(signInLogger(), function, QStringLiteral("[AuthenticateWindowController] ") + name);
}

// A replaced screen may still finish a request before it is deleted: it must
// no longer reach this controller.
void detachDelegate(appkit::ViewController* screen)
{
    // qobject_cast gives null for a null pointer or another class, so an empty window passes
    // through without effect. A new kind of screen needs its own branch here, or it keeps its
    // pointer to this controller after being replaced.
    if (auto* login = qobject_cast<LoginViewController*>(screen)) {
        login->setDelegate(nullptr);
    } else if (auto* twoStep = qobject_cast<TwoStepVerificationViewController*>(screen)) {
        twoStep->setDelegate(nullptr);
    } else if (auto* initial = qobject_cast<AuthInitialViewController*>(screen)) {
        initial->setDelegate(nullptr);
    } else if (auto* registration = qobject_cast<DeviceRegisterViewController*>(screen)) {
        registration->setDelegate(nullptr);
    } else if (auto* checker = qobject_cast<DeviceAuthStateCheckerViewController*>(screen)) {
        checker->setDelegate(nullptr);
    }
}

} // namespace

std::unique_ptr<AuthenticateWindowController> AuthenticateWindowController::instantiate(
    SignInServices& services, const QString& hostname)
{
    registerAuthenticateLayout();
    auto controller = appkit::LayoutRegistry::shared().instantiateWindowController<AuthenticateWindowController>(
        authenticateLayoutName, layoutIdentifier);
    // Both members are set before the first screen is made, because the show methods dereference
    // services_ and later steps read hostname_.
    controller->services_ = &services;
    controller->hostname_ = hostname;
    // The stored sign-in is resumed as it is, whatever host it was made for.
    if (const std::optional<AuthenticateContext> stored = services.shell.authenticateContext()) {
        controller->showInitialVC(*stored);
    } else {
        controller->showLoginVC(hostname);
    }
    return controller;
}

AuthenticateWindowController::AuthenticateWindowController() = default;

AuthenticateWindowController::~AuthenticateWindowController()
{
    // The screen can outlast this body, since the base class is destroyed after it; without this
    // its pending answers would call into a half-destroyed delegate.
    detachDelegate(contentViewController());
}

std::unique_ptr<QWidget> AuthenticateWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("AuthenticateWindow"));
    window->setMinimumWidth(360);
    return window;
}

void AuthenticateWindowController::windowDidLoad()
{
    window()->setWindowTitle(classic_texts::LocalizedStrings::loginWindowTitle());
}

void AuthenticateWindowController::windowWillClose()
{
    logInfo("windowWillClose(_:)", QStringLiteral("windowWillClose"));
    if (delegate_) {
        delegate_->authenticateWindowControllerWillClose(*this);
    }
}

void AuthenticateWindowController::dismiss()
{
    logInfo("dismiss()", QStringLiteral("dismiss"));
    close();
}

void AuthenticateWindowController::replaceScreen(std::unique_ptr<appkit::ViewController> screen)
{
    // Has to precede the swap: afterwards contentViewController() returns the new screen, and that
    // one would lose its delegate instead.
    detachDelegate(contentViewController());
    setContentViewController(std::move(screen));
}

void AuthenticateWindowController::showLoginVC(const QString& hostname)
{
    logInfo("showLoginVC(withHostname:)", QStringLiteral("showLoginVC"));
    auto screen = LoginViewController::instantiate(*services_, hostname);
    // As in the other show methods, the delegate is set before the screen enters the window, so it
    // is in place for whatever the screen does once shown.
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showInitialVC(const AuthenticateContext& context)
{
    logInfo("showInitialVC(context:)", QStringLiteral("showInitialVC"));
    auto screen = AuthInitialViewController::instantiate(*services_, context);
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showTwoStepVerificationVC(const AuthParameter& authParam, const QString& tokenType)
{
    logInfo("showTwoStepVerificationVC(authParam:tokenType:)", QStringLiteral("showTwoStepVerificationVC"));
    // Passes the recorded host, which loginViewControllerWillAuthenticate() has set to the one the
    // form resolved, so the second request goes with the same host as the first.
    auto screen = TwoStepVerificationViewController::instantiate(*services_, hostname_, authParam, tokenType);
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showDeviceRegisterVC(
    const AuthenticateContext& context, DeviceAuthorizationError error)
{
    logInfo("showDeviceRegisterVC(context:error:)", QStringLiteral("showDeviceRegisterVC"));
    // The braces copy the context into the new screen's own. This matters because the argument can
    // refer to a member of the current screen, which replaceScreen() is about to give up.
    auto screen = DeviceRegisterViewController::instantiate(services_->deviceScreens(), { context, error });
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showDeviceAuthStateCheckerVC(const AuthenticateContext& context)
{
    logInfo("showDeviceAuthStateCheckerVC(context:)", QStringLiteral("showDeviceAuthStateCheckerVC"));
    auto screen = DeviceAuthStateCheckerViewController::instantiate(services_->deviceScreens(), context);
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::logout()
{
    logInfo("logout()", QStringLiteral("logout"));
    // The credential is dropped and its timer cancelled before the client gets its settings again,
    // so the login form shown last starts with a signed-out client that is set up for the current
    // environment.
    services_->client.logout();
    services_->credentialTimer.cancel();
    services_->shell.configureRestClientForCurrentEnvironment();
    services_->shell.removeMigrationFile();
    // Keeps the host of the last accepted sign-in, so the user returns to the form for that server
    // and not for the one the window was opened with.
    showLoginVC(hostname_);
}

void AuthenticateWindowController::didAuthorize(const AuthenticateContext& context)
{
    // The service's login name, which may differ from what the user typed.
    services_->userSecrets.save(context.credential.login, context.authParam.password);
    services_->shell.saveMigrationFile();
    // Uses the login from the credential, the same name the password was saved under above, so
    // both secrets belong to one account.
    services_->authenticator.restoreDeviceSecret(context.credential.login, hostname_);
    // Told last, once the password, the migration file and the device secret have been dealt with,
    // so the receiver can go on to use them or close the window.
    if (delegate_) {
        delegate_->authenticateWindowControllerDidAuthorize(*this);
    }
}

bool AuthenticateWindowController::loginViewControllerWillAuthenticate(LoginViewController&, const QString& hostname)
{
    // A refusal returns before hostname_ changes. With host A recorded and host B typed, a false
    // answer keeps A, and a later logout still shows the form for A. Without a delegate the switch
    // counts as accepted.
    if (delegate_ && !delegate_->authenticateWindowControllerWillAuthenticate(*this, hostname)) {
        return false;
    }
    // The form may have named another configured host: what is recorded after
    // the sign-in (context, device secret, login form) belongs to that host.
    hostname_ = hostname;
    return true;
}

void AuthenticateWindowController::loginViewControllerDidAuthenticate(
    LoginViewController&, const AuthParameter& parameter, const OAuthCredential& credential)
{
    // A local copy, so it stays valid when showInitialVC() replaces the login form that may own
    // the parameter.
    const AuthenticateContext context { hostname_, parameter, credential };
    // Stored before the device check has passed. A window opened while the context is kept
    // therefore resumes at the initial screen instead of the login form.
    services_->shell.setAuthenticateContext(context);
    showInitialVC(context);
}

void AuthenticateWindowController::loginViewControllerRequireOnetimeToken(
    LoginViewController&, const AuthParameter& parameter, const QString& tokenType)
{
    showTwoStepVerificationVC(parameter, tokenType);
}

void AuthenticateWindowController::loginViewControllerDidCancel(LoginViewController&)
{
    dismiss();
}

void AuthenticateWindowController::twoStepVerificationViewControllerDidAuthenticate(
    TwoStepVerificationViewController&, const AuthenticateContext& context)
{
    // The two-step screen has already put host, parameters and credential together, so the path
    // joins the password-only one here.
    showInitialVC(context);
}

void AuthenticateWindowController::twoStepVerificationViewControllerDidCancel(TwoStepVerificationViewController&)
{
    dismiss();
}

void AuthenticateWindowController::authInitialViewControllerDidAuthorize(
    AuthInitialViewController&, const AuthenticateContext& context)
{
    didAuthorize(context);
}

void AuthenticateWindowController::authInitialViewControllerDidFail(
    AuthInitialViewController&, DeviceAuthorizationError error, const AuthenticateContext& context)
{
    // This one reason means that the machine is known but not approved, so waiting is enough. Each
    // other reason goes to the registration screen, which receives the error in order to explain
    // it.
    if (error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin) {
        showDeviceAuthStateCheckerVC(context);
    } else {
        showDeviceRegisterVC(context, error);
    }
}

void AuthenticateWindowController::deviceRegisterViewControllerDidRegister(
    DeviceRegisterViewController&, const AuthenticateContext& context)
{
    // Registration alone does not authorize: the machine now has to be approved, so the next
    // screen is the waiting one, not didAuthorize().
    showDeviceAuthStateCheckerVC(context);
}

void AuthenticateWindowController::deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController&)
{
    logout();
}

} // namespace tessra::classic_auth_views
