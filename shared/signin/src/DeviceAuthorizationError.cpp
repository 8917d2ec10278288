/*
 * Translates between device authorization codes of the service, enum values and the text for the
 * user. One table serves both directions, so a code and its value stay paired.
 */
#include "tessra/classic_auth/DeviceAuthorizationError.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <array>
#include <utility>

namespace tessra::classic_auth {
namespace {

// The strings are compared as they stand, odd wording included: changing one makes that code read
// as unknown. The size must equal the number of entries, since a larger one would add entries with
// a null code.
constexpr std::array<std::pair<DeviceAuthorizationError, const char*>, 7> codes { {
    { DeviceAuthorizationError::deviceExistsButDigestWrong, "device_exists_but_digest_wrong" },
    { DeviceAuthorizationError::noDeviceHasBeenRegistered, "no_device_has_been_registered" },
    { DeviceAuthorizationError::requestHeaderHasNoDigest, "request_header_has_no_digest" },
    { DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin, "this_device_does_not_be_permitted_by_admin" },
    { DeviceAuthorizationError::requestHeaderHasNoUuid, "request_header_has_no_uuid" },
    { DeviceAuthorizationError::deviceExistsButUuidWrong, "device_exists_but_uuid_wrong" },
    { DeviceAuthorizationError::notSetDeviceRestriction, "not_set_device_restriction" },
} };

} // namespace

DeviceAuthorizationError deviceAuthorizationErrorFromCode(const QString& errorCode)
{
    for (const auto& [error, code] : codes) {
        if (errorCode == QLatin1StringView(code)) {
            return error;
        }
    }
    // The comparison is exact and case-sensitive, so a code that differs only in case also ends
    // here.
    return DeviceAuthorizationError::unknown;
}

QString errorCode(DeviceAuthorizationError error)
{
    for (const auto& [candidate, code] : codes) {
        if (candidate == error) {
            return QString::fromLatin1(code);
        }
    }
    // Reached for unknown, which has no entry in the table.
    return {};
}

QString description(DeviceAuthorizationError error)
{
    using namespace tessra::classic_texts;
    // Five different causes share one text, so the text cannot be turned back into the cause;
    // errorCode() can tell them apart.
    switch (error) {
    case DeviceAuthorizationError::unknown:
    case DeviceAuthorizationError::notSetDeviceRestriction:
        return QStringLiteral("unknown");
    case DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin:
        return LocalizedStrings::deviceRestrictionLabelThisDeviceDoesNotPermitted();
    case DeviceAuthorizationError::deviceExistsButDigestWrong:
    case DeviceAuthorizationError::noDeviceHasBeenRegistered:
    case DeviceAuthorizationError::requestHeaderHasNoDigest:
    case DeviceAuthorizationError::requestHeaderHasNoUuid:
    case DeviceAuthorizationError::deviceExistsButUuidWrong:
        return LocalizedStrings::deviceRestrictionLabelNoDeviceHasBeenRegistered();
    }
    return QStringLiteral("unknown");
}

std::optional<DeviceAuthorizationError> deviceAuthorizationError(const BackendErrorTraits& traits)
{
    // An empty result means that the error is no device error or carries no code. A device error
    // whose code is not in the table still gives a value, unknown.
    if (!traits.isDeviceAuthorizationError || !traits.tessraErrorCode) {
        return std::nullopt;
    }
    return deviceAuthorizationErrorFromCode(*traits.tessraErrorCode);
}

} // namespace tessra::classic_auth
