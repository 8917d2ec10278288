/*
 * Runs the sign-in window by keeping one screen in it at a time and choosing the next from what
 * the current one reports. A sign-in, with or without the token step, ends in didSignIn and the
 * device URL screen. When the URL is refused, the reason decides between signing out, registering
 * the device and checking its state; registration leads on to the state check, and authorization
 * leads back to the URL. Screens report through delegate pointers to this controller, so
 * replaceScreen and the destructor clear the old screen's pointer first.
 */
#include "tessra/authenticator/AuthenticateWindowController.h"

#include "tessra/authenticator/LocalizedStrings.h"
#include "tessra/authenticator/Logger.h"
#include "tessra/authenticator/StoryboardIdentifiers.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_auth_views/AuthenticateLayout.h>
#include <tessra/classic_controls/AlertAdditions.h>

namespace tessra::authenticator {

using classic_auth::AuthenticateContext;
using classic_auth::AuthParameter;
using classic_auth::DeviceAuthorizationError;
using classic_auth::OAuthCredential;
using classic_auth_views::DeviceAuthStateCheckerViewController;
using classic_auth_views::DeviceRegisterViewController;

namespace {

// Hands the registry a factory under the screen's own identifier. The screen needs a constructor
// without arguments and gets its data afterwards, in instantiate.
template <class Screen> void registerScreen(appkit::LayoutRegistry& registry)
{
    registry.registerViewController(
        StoryboardIdentifiers::authenticate(), Screen::layoutIdentifier, [] { return std::make_unique<Screen>(); });
}

// A replaced screen may still finish a request before it is deleted: it must
// no longer reach this controller.
void detachDelegate(appkit::ViewController* screen)
{
    // qobject_cast gives null for a null pointer, so a window without a screen passes through
    // untouched. The delegates have different types, so a new kind of screen needs its own branch
    // here, or it would keep pointing at the controller.
    if (auto* login = qobject_cast<LoginViewController*>(screen)) {
        login->setDelegate(nullptr);
    } else if (auto* twoStep = qobject_cast<TwoStepVerificationViewController*>(screen)) {
        twoStep->setDelegate(nullptr);
    } else if (auto* url = qobject_cast<AuthURLViewController*>(screen)) {
        url->setDelegate(nullptr);
    } else if (auto* registration = qobject_cast<DeviceRegisterViewController*>(screen)) {
        registration->setDelegate(nullptr);
    } else if (auto* checker = qobject_cast<DeviceAuthStateCheckerViewController*>(screen)) {
        checker->setDelegate(nullptr);
    }
}

void logShowing(const char* function, const QString& name)
{
    TESSRA_LOG_INFO(componentLogger(QStringLiteral("AuthenticateWindowController")), function,
        QStringLiteral("[AuthenticateWindowController] ") + name);
}

} // namespace

void registerAuthenticatorLayout()
{
    // The static initialiser runs once per process, so repeated calls from the instantiate methods
    // do not register these screens twice.
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        registry.registerWindowController(StoryboardIdentifiers::authenticate(),
            AuthenticateWindowController::layoutIdentifier,
            [] { return std::make_unique<AuthenticateWindowController>(); });
        registerScreen<LoginViewController>(registry);
        registerScreen<TwoStepVerificationViewController>(registry);
        registerScreen<AuthURLViewController>(registry);
        return true;
    }();
    (void)registered;
    classic_auth_views::registerDeviceScreens();
}

std::unique_ptr<AuthenticateWindowController> AuthenticateWindowController::instantiate(
    AuthenticatorServices& services, const QString& hostname)
{
    registerAuthenticatorLayout();
    auto controller = appkit::LayoutRegistry::shared().instantiateWindowController<AuthenticateWindowController>(
        StoryboardIdentifiers::authenticate(), layoutIdentifier);
    // The show methods dereference services_ and use hostname_, so both must be set before the
    // first screen is chosen.
    controller->services_ = &services;
    controller->hostname_ = hostname;
    // An empty services.environment function counts as no environment. A context that didSignIn
    // stored earlier skips the form and opens the URL screen directly.
    const AppEnvironment* environment = services.environment ? services.environment() : nullptr;
    if (environment && environment->authContext) {
        controller->showAuthURLVC(*environment->authContext);
    } else {
        controller->showLoginVC();
    }
    return controller;
}

AuthenticateWindowController::AuthenticateWindowController() = default;

// Clears the pointer while the controller is still whole, so a screen that lives a little longer
// cannot call into a destroyed object.
AuthenticateWindowController::~AuthenticateWindowController()
{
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
    window()->setWindowTitle(LocalizedStrings::loginWindowTitle());
}

void AuthenticateWindowController::windowWillClose()
{
    if (delegate_) {
        delegate_->authenticateWindowControllerWillClose(*this);
    }
}

void AuthenticateWindowController::replaceScreen(std::unique_ptr<appkit::ViewController> screen)
{
    // Must come before the new screen is set: afterwards contentViewController() would give the
    // new one, and that would lose its delegate instead.
    detachDelegate(contentViewController());
    setContentViewController(std::move(screen));
}

void AuthenticateWindowController::showLoginVC()
{
    logShowing("showLoginVC()", QStringLiteral("showLoginVC: ") + hostname_);
    auto screen = LoginViewController::instantiate(*services_, { hostname_ });
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showAuthURLVC(const AuthenticateContext& context)
{
    logShowing("showAuthURLVC(context:)", QStringLiteral("showAuthURLVC"));
    auto screen = AuthURLViewController::instantiate(*services_, context);
    // Set before the screen is installed, because appearing starts the fetch and its failure is
    // reported through the delegate.
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showDeviceRegisterVC(const AuthenticateContext& context, DeviceAuthorizationError error)
{
    // context may refer into the screen that is about to go, so it is used to build the new one
    // and not read after replaceScreen.
    auto screen = DeviceRegisterViewController::instantiate(services_->deviceScreens(), { context, error });
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showDeviceAuthStateCheckerVC(const AuthenticateContext& context)
{
    auto screen = DeviceAuthStateCheckerViewController::instantiate(services_->deviceScreens(), context);
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

void AuthenticateWindowController::showTwoStepVerificationVC(const AuthParameter& authParam, const QString& tokenType)
{
    logShowing("showTwoStepVerificationVC(authParam:tokenType:)", QStringLiteral("showTwoStepVerificationVC"));
    auto screen = TwoStepVerificationViewController::instantiate(*services_, hostname_, authParam, tokenType);
    screen->setDelegate(this);
    replaceScreen(std::move(screen));
}

// The settings go into the client again after its sign-out and before the form appears, so the
// next attempt starts with them in place. With no environment that step is left out.
void AuthenticateWindowController::logout()
{
    services_->client.logout();
    if (const AppEnvironment* environment = services_->environment ? services_->environment() : nullptr) {
        environment->configureRestClient(services_->client);
    }
    showLoginVC();
}

void AuthenticateWindowController::didSignIn(const AuthParameter& authParam, const OAuthCredential& credential)
{
    // Built as a separate value, because the arguments may belong to the screen that showAuthURLVC
    // is about to replace.
    const AuthenticateContext context { hostname_, authParam, credential };
    // Kept in the environment so that a window opened later can start at the URL screen.
    if (AppEnvironment* environment = services_->environment ? services_->environment() : nullptr) {
        environment->authContext = context;
    }
    showAuthURLVC(context);
}

void AuthenticateWindowController::loginViewControllerDidAuthenticate(
    LoginViewController&, const AuthParameter& authParam, const OAuthCredential& credential)
{
    didSignIn(authParam, credential);
}

void AuthenticateWindowController::twoStepVerificationViewControllerDidAuthenticate(
    TwoStepVerificationViewController& view, const AuthParameter& authParam, const OAuthCredential& credential)
{
    if (view.hostname()) {
        hostname_ = *view.hostname(); // the same host
    }
    didSignIn(authParam, credential);
}

// Chooses the next step from the reason for the refusal. The default branch takes the reasons not
// named here, so one added later would lead to registration too.
void AuthenticateWindowController::authURLViewControllerDidFail(
    AuthURLViewController&, DeviceAuthorizationError error, const AuthenticateContext& context)
{
    switch (error) {
    case DeviceAuthorizationError::notSetDeviceRestriction: {
        // The sheet is answered later, when the controller may already be gone, hence the
        // QPointer. The number passed to the callback is ignored, so the sign-out does not depend
        // on which button was pressed.
        const QPointer<AuthenticateWindowController> weakSelf(this);
        classic_controls::presentAlertSheetWithWindow(
            classic_controls::standardAlertMessage(
                LocalizedStrings::alertDeviceRestrictionDisabledAccount(), appkit::AlertStyle::Critical),
            isWindowLoaded() ? window() : nullptr, [weakSelf](int) {
                if (AuthenticateWindowController* self = weakSelf.data()) {
                    self->logout();
                }
            });
        return;
    }
    case DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin:
        showDeviceAuthStateCheckerVC(context);
        return;
    default:
        showDeviceRegisterVC(context, error);
        return;
    }
}

// A registered device goes to the state check first, not straight to the URL.
void AuthenticateWindowController::deviceRegisterViewControllerDidRegister(
    DeviceRegisterViewController&, const AuthenticateContext& context)
{
    showDeviceAuthStateCheckerVC(context);
}

void AuthenticateWindowController::deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController&)
{
    logout();
}

// Builds a new URL screen, which fetches again when it appears; the one whose request was refused
// is not reused.
void AuthenticateWindowController::didAuthorize(const AuthenticateContext& context)
{
    showAuthURLVC(context);
}

} // namespace tessra::authenticator
