/*
 * Builds the sign-in window from the layout registry and moves it between its screens. A new
 * window gets its services first, then opens at the sign-in held by the environment or at the
 * login screen. A completed sign-in is stored in the environment and leads to the URL screen. When
 * that screen reports a failure, the reason picks an alert, the approval check or the registration
 * screen, and an authorized device comes back to the URL screen.
 */
#include "tessra/authenticator/AuthenticateWindowController.h"

#include "tessra/authenticator/LocalizedStrings.h"
#include "tessra/authenticator/StoryboardIdentifiers.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_auth_views/AuthenticateLayout.h>
#include <tessra/classic_controls/AlertAdditions.h>

namespace tessra::authenticator {

using classic_auth::AuthenticateContext;
using classic_auth::DeviceAuthorizationError;

void registerAuthenticatorLayout()
{
    // The initializer of a local static runs once per process, so opening further windows does not
    // register these two controllers again.
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        registry.registerWindowController(StoryboardIdentifiers::authenticate(),
            AuthenticateWindowController::layoutIdentifier,
            [] { return std::make_unique<AuthenticateWindowController>(); });
        registry.registerViewController(StoryboardIdentifiers::authenticate(), AuthURLViewController::layoutIdentifier,
            [] { return std::make_unique<AuthURLViewController>(); });
        return true;
    }();
    (void)registered;
    classic_auth_views::registerSignInScreens();
}

std::unique_ptr<AuthenticateWindowController> AuthenticateWindowController::instantiate(
    AuthenticatorServices& services, const QString& hostname)
{
    registerAuthenticatorLayout();
    auto controller = appkit::LayoutRegistry::shared().instantiateWindowController<AuthenticateWindowController>(
        StoryboardIdentifiers::authenticate(), layoutIdentifier);
    // Set before openAt, because resume leads to showAuthURLVC, which dereferences services_.
    controller->services_ = &services;
    controller->setUp(std::make_shared<const classic_auth_views::SignInScreenServices>(services.signInScreens()),
        services.deviceScreens(), hostname);
    // An empty function, a null environment and an environment without a sign-in all come to
    // nullopt, which opens the login view.
    const AppEnvironment* environment = services.environment ? services.environment() : nullptr;
    controller->openAt(environment ? environment->authContext : std::nullopt);
    return controller;
}

void AuthenticateWindowController::tellDelegateWillClose()
{
    if (delegate_) {
        delegate_->authenticateWindowControllerWillClose(*this);
    }
}

void AuthenticateWindowController::showAuthURLVC(const AuthenticateContext& context)
{
    auto screen = AuthURLViewController::instantiate(*services_, context);
    // Done before the move below, which leaves screen empty.
    screen->setDelegate(this);
    replaceScreen("showAuthURLVC(context:)", QStringLiteral("showAuthURLVC"), std::move(screen));
}

void AuthenticateWindowController::resume(const AuthenticateContext& context)
{
    showAuthURLVC(context);
}

void AuthenticateWindowController::logout()
{
    services_->client.logout();
    // The client is pointed at the host again only after its logout, ready for the next sign-in;
    // without an environment it gets no new settings here.
    if (const AppEnvironment* environment = services_->environment ? services_->environment() : nullptr) {
        environment->configureRestClient(services_->client);
    }
    showLoginVC(hostname());
}

void AuthenticateWindowController::didSignIn(const AuthenticateContext& context, bool)
{
    // Every sign-in, with a one-time token or without, is kept for reopening.
    if (AppEnvironment* environment = services_->environment ? services_->environment() : nullptr) {
        environment->authContext = context;
    }
    showAuthURLVC(context);
}

void AuthenticateWindowController::authURLViewControllerDidFail(
    AuthURLViewController&, DeviceAuthorizationError error, const AuthenticateContext& context)
{
    switch (error) {
    case DeviceAuthorizationError::notSetDeviceRestriction: {
        // The alert may be answered after this controller is gone; the QPointer is null then and
        // the logout is skipped.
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
    // Every other reason goes to the registration screen, which is handed the reason itself.
    default:
        showDeviceRegisterVC(context, error);
        return;
    }
}

void AuthenticateWindowController::didAuthorize(const AuthenticateContext& context)
{
    showAuthURLVC(context);
}

} // namespace tessra::authenticator
