#pragma once

#include "tessra/classic_auth/BackendClient.h"

#include <tessra/foundation/Error.h>

#include <QString>

#include <optional>

namespace tessra::classic_auth {

// Why the device restriction refused this machine. A value the screens pass
// around, not a thrown error.
enum class DeviceAuthorizationError {
    unknown,
    deviceExistsButDigestWrong,
    noDeviceHasBeenRegistered,
    requestHeaderHasNoDigest,
    thisDeviceDoesNotPermittedByAdmin,
    requestHeaderHasNoUuid,
    deviceExistsButUuidWrong,
    notSetDeviceRestriction,
};

// The case whose service code equals `errorCode` exactly; any other text is
// unknown.
DeviceAuthorizationError deviceAuthorizationErrorFromCode(const QString& errorCode);
// The service's code of a case; empty for unknown.
QString errorCode(DeviceAuthorizationError error);
QString description(DeviceAuthorizationError error);

// The reason of a failed request when the backend library marks the error as
// a device-authorization error and gives its code; none otherwise.
std::optional<DeviceAuthorizationError> deviceAuthorizationError(const BackendErrorTraits& traits);

} // namespace tessra::classic_auth
