#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <functional>

namespace tessra::classic_controls {

// What the windows need to know about an error of the backend library: whether
// it is the service's refusal under the device restriction or of the account,
// and the text to show for it. The backend library installs its own; until then no error is a
// device-authorization error and the text is the error's localized description
// from its user info, or the default.
struct BackendErrorTraits {
    std::function<bool(const foundation::Error&)> isDeviceAuthorizationError;
    std::function<QString(const foundation::Error&, const QString& defaultMessage)> alertMessageWithDefaultMessage;
    std::function<bool(const foundation::Error&)> isAccountForbiddenError;
};

// Replaces the traits in use; empty members keep the default behaviour.
void installBackendErrorTraits(BackendErrorTraits traits);
void resetBackendErrorTraits();

bool isDeviceAuthorizationError(const foundation::Error& error);
// Who tells the user of a failure: the application itself for the refusals
// that end what the account can do (the device restriction's, a 403 of the
// account), the window that asked for everything else. A window shows no
// alert of its own for these, so that each failure is told once.
bool isToldByTheApplication(const foundation::Error& error);
QString alertMessageWithDefaultMessage(const foundation::Error& error, const QString& defaultMessage);

} // namespace tessra::classic_controls
