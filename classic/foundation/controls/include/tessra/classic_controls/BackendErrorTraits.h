#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <functional>

namespace tessra::classic_controls {

// What the windows need to know about an error of the backend library: whether
// it is the service's refusal under the device restriction, and the text to
// show for it. The backend library installs its own; until then no error is a
// device-authorization error and the text is the error's localized description
// from its user info, or the default.
struct BackendErrorTraits {
    std::function<bool(const foundation::Error&)> isDeviceAuthorizationError;
    std::function<QString(const foundation::Error&, const QString& defaultMessage)> alertMessageWithDefaultMessage;
};

// Replaces the traits in use; empty members keep the default behaviour.
void installBackendErrorTraits(BackendErrorTraits traits);
void resetBackendErrorTraits();

bool isDeviceAuthorizationError(const foundation::Error& error);
QString alertMessageWithDefaultMessage(const foundation::Error& error, const QString& defaultMessage);

} // namespace tessra::classic_controls
