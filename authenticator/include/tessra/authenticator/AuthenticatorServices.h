#pragma once

#include "tessra/authenticator/AppEnvironment.h"
#include "tessra/authenticator/DeviceAuthenticationURL.h"
#include "tessra/authenticator/LocalizedStrings.h"

#include <tessra/classic_auth_views/SignInScreenServices.h>
#include <tessra/classic_auth_views/SignInServices.h>
#include <tessra/device/DeviceSecret.h>
#include <tessra/device/SystemInfo.h>
#include <tessra/foundation/Clock.h>
#include <tessra/system/UserNotificationSender.h>

#include <QString>

#include <functional>

namespace tessra::authenticator {

// Everything the sign-in window and its screens work with. Each reference
// must outlive every window and screen made with it.
struct AuthenticatorServices {
    classic_auth_views::SignInBackend& client;
    DeviceAuthenticationURLClient& urlClient;
    device::DeviceSecretRepogitory& deviceSecrets;
    const device::SystemInfo& systemInfo;
    // Times the approval poll.
    foundation::Clock& clock;
    system::UserNotificationSender& notifications;
    // The application delegate's environment; null while it holds none.
    std::function<AppEnvironment*()> environment;
    // The forgotten-password page's host when the domain field is empty.
    QString defaultDomain;

    classic_auth_views::DeviceScreenServices deviceScreens() const
    {
        return { client, deviceSecrets, systemInfo, clock, textCatalog() };
    }
    // The login and two-step screens as this program shows them.
    classic_auth_views::SignInScreenServices signInScreens() const;
};

// Registers the window and its URL screen under the layout "Authenticate"
// (the other screens are the shared sign-in library's); once per process.
void registerAuthenticatorLayout();

} // namespace tessra::authenticator
