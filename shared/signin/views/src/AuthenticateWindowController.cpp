#include "tessra/classic_auth_views/AuthenticateWindowController.h"

#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/LayoutRegistry.h>

namespace tessra::classic_auth_views {

using classic_auth::AuthenticateContext;
using classic_auth::DeviceAuthorizationError;

std::unique_ptr<AuthenticateWindowController> AuthenticateWindowController::instantiate(
    SignInServices& services, const QString& hostname)
{
    registerAuthenticateLayout();
    auto controller = appkit::LayoutRegistry::shared().instantiateWindowController<AuthenticateWindowController>(
        authenticateLayoutName, layoutIdentifier);
    controller->services_ = &services;
    controller->setUp(
        std::make_shared<const SignInScreenServices>(services.signInScreens()), services.deviceScreens(), hostname);
    // The stored sign-in is resumed as it is, whatever host it was made for.
    controller->openAt(services.shell.authenticateContext());
    return controller;
}

void AuthenticateWindowController::tellDelegateWillClose()
{
    if (delegate_) {
        delegate_->authenticateWindowControllerWillClose(*this);
    }
}

void AuthenticateWindowController::showInitialVC(const AuthenticateContext& context)
{
    auto screen = AuthInitialViewController::instantiate(*services_, context);
    screen->setDelegate(this);
    replaceScreen("showInitialVC(context:)", QStringLiteral("showInitialVC"), std::move(screen));
}

void AuthenticateWindowController::resume(const AuthenticateContext& context)
{
    showInitialVC(context);
}

void AuthenticateWindowController::logout()
{
    logInfo("logout()", QStringLiteral("logout"));
    services_->client.logout();
    services_->credentialTimer.cancel();
    services_->shell.configureRestClientForCurrentEnvironment();
    services_->shell.removeMigrationFile();
    showLoginVC(hostname());
}

void AuthenticateWindowController::didAuthorize(const AuthenticateContext& context)
{
    // The service's login name, which may differ from what the user typed.
    services_->userSecrets.save(context.credential.login, context.authParam.password);
    services_->shell.saveMigrationFile();
    services_->authenticator.restoreDeviceSecret(context.credential.login, hostname());
    if (delegate_) {
        delegate_->authenticateWindowControllerDidAuthorize(*this);
    }
}

bool AuthenticateWindowController::loginViewControllerWillAuthenticate(
    LoginViewController& view, const QString& hostname)
{
    if (delegate_ && !delegate_->authenticateWindowControllerWillAuthenticate(*this, hostname)) {
        return false;
    }
    // The form may have named another configured host: what is recorded after
    // the sign-in (context, device secret, login form) belongs to that host.
    return SignInWindowController::loginViewControllerWillAuthenticate(view, hostname);
}

void AuthenticateWindowController::didSignIn(const AuthenticateContext& context, bool withOnetimeToken)
{
    // Only a password-only sign-in is resumed when the window opens again.
    if (!withOnetimeToken) {
        services_->shell.setAuthenticateContext(context);
    }
    showInitialVC(context);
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

} // namespace tessra::classic_auth_views
