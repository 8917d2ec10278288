#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include "tessra/classic_auth_views/AuthenticateWindowController.h"

#include <tessra/appkit/LayoutRegistry.h>

namespace tessra::classic_auth_views {

namespace {

// Works for any class with a layoutIdentifier and a constructor without arguments, which is why
// the screens receive their services afterwards.
template <class Screen> void registerScreen(appkit::LayoutRegistry& registry)
{
    registry.registerViewController(
        authenticateLayoutName, Screen::layoutIdentifier, [] { return std::make_unique<Screen>(); });
}

} // namespace

void registerSignInScreens()
{
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        registerScreen<LoginViewController>(registry);
        registerScreen<TwoStepVerificationViewController>(registry);
        registerScreen<DeviceRegisterViewController>(registry);
        registerScreen<DeviceAuthStateCheckerViewController>(registry);
        return true;
    }();
    (void)registered;
}

void registerAuthenticateLayout()
{
    // Main thread only, like the registry.
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        registry.registerWindowController(authenticateLayoutName, AuthenticateWindowController::layoutIdentifier,
            [] { return std::make_unique<AuthenticateWindowController>(); });
        registerScreen<AuthInitialViewController>(registry);
        return true;
    }();
    (void)registered;
    registerSignInScreens();
}

} // namespace tessra::classic_auth_views
