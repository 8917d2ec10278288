/*
 * Maps each page of the sign-in window to the method that loads its view.
 */
#include "tessra/sync_host/HostWindows.h"

namespace tessra::sync_host {

void AuthenticationWindowController::loadPage(AuthenticationWindowPage page)
{
    // There is no default case, so compilers can warn when a new page is added without a branch
    // here.
    switch (page) {
    case AuthenticationWindowPage::signIn:
        loadAuthenticationViewController();
        return;
    case AuthenticationWindowPage::deviceRestrictionRequest:
        loadDeviceRestrictionRequestViewController();
        return;
    case AuthenticationWindowPage::deviceRestrictionAwait:
        loadDeviceRestrictionAwaitViewController();
        return;
    }
}

} // namespace tessra::sync_host
