#pragma once

#include <tessra/common/Records.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/sync_host/Authenticator.h>
#include <tessra/sync_host/DeviceRestrictionManager.h>
#include <tessra/sync_host/DeviceSecretManager.h>
#include <tessra/sync_host/LaunchMode.h>
#include <tessra/system/UserNotificationSender.h>

#include <QString>

namespace tessra::sync_host_auth {

// What the authentication window and its pages work with. The references
// must outlive every window made with them.
struct AuthenticationServices {
    sync_host::Authenticator& authenticator;
    common::SharedContainerDefaults& sharedDefaults;
    // The program's own defaults: the initial domain.
    foundation::UserDefaults& defaults;
    sync_host::DeviceRestrictionManager& deviceRestriction;
    sync_host::DeviceSecretManager& deviceSecrets;
    const common::SystemInfo& systemInfo;
    system::UserNotificationSender& notifications;
    foundation::Clock& clock = foundation::defaultClock();
};

// The input checks of the sign-in form and the two-factor page.
inline const QString validationErrorDomain = QStringLiteral("Tessra.ValidationError");
enum class ValidationError { accountIsEmpty = 0, domainIsEmpty = 1, passwordIsEmpty = 2, emptyOnetimePassword = 3 };
foundation::Error makeError(ValidationError error);

// How the pages report to the window. Main thread only.
class AuthenticationDelegate {
public:
    virtual ~AuthenticationDelegate() = default;
    virtual void requestTwoFactorAuthentication() = 0;
    virtual void requestTwoFactorAuthenticationSettings() = 0;
    virtual void didSuccessTwoFactorAuthentication() = 0;
    virtual void didApproveDevice(common::ZVWEnterprise enterprise) = 0;
    virtual void didAcceptDevice(QString deviceAuth) = 0;
    virtual void didFailDeviceApproval(foundation::Error error) = 0;
    virtual void didFailDeviceRequest(foundation::Error error) = 0;
    virtual void loadDeviceRestrictionAwaitViewController() = 0;
    virtual void didCancelTwoFactorAuthentication() = 0;
    virtual void didRequestLogout() = 0;
    // The program's launch mode (the authenticator mode ends on the web page).
    virtual sync_host::LaunchMode launchMode() const = 0;
};

} // namespace tessra::sync_host_auth
