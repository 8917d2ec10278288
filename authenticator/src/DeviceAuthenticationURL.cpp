/*
 * Asks the service for a device authentication URL and reduces the reply to either that URL or a
 * DeviceAuthorizationError. The REST client only forwards the request; fetch decodes a successful
 * answer and classifies a failed one. Whatever cannot be decoded or classified is reported as
 * unknown, with a debug entry holding the detail.
 */
#include "tessra/authenticator/DeviceAuthenticationURL.h"

#include "tessra/authenticator/Logger.h"

#include <QStringList>

#include <memory>

namespace tessra::authenticator {

using classic_auth::DeviceAuthorizationError;

RestDeviceAuthenticationURLClient::RestDeviceAuthenticationURLClient(zvwsdk::ZVWRestClient& client)
    : client_(client)
{
}

void RestDeviceAuthenticationURLClient::deviceAuthenticationURL(
    std::function<void(const foundation::Dictionary&)> success, std::function<void(const foundation::Error&)> failure)
{
    client_.deviceAuthenticationURLWithSuccess(std::move(success), std::move(failure));
}

// Yields nothing when "url" is missing or is not a string, which fetch then reports as unknown.
// The text itself is not checked, so an empty string or a malformed URL still decodes.
std::optional<ZVWDeviceAuthenticationURL> ZVWDeviceAuthenticationURL::decode(const foundation::Dictionary& answer)
{
    const foundation::Value* url = answer.find(QStringLiteral("url"));
    if (!url || !url->isString()) {
        return std::nullopt;
    }
    return ZVWDeviceAuthenticationURL { *url->asString() };
}

// Gives a reason only if domain, code and status all fit. A known code with status 400 is
// translated, while the same code with status 500 gives nullopt.
std::optional<DeviceAuthorizationError> deviceAuthorizationErrorOf(
    const foundation::Error& error, const classic_auth::BackendErrorTraits& traits)
{
    if (!traits.isTessraErrorDomain || !traits.tessraErrorCode || (error.code() != 400 && error.code() != 401)) {
        return std::nullopt;
    }
    const DeviceAuthorizationError reason = classic_auth::deviceAuthorizationErrorFromCode(*traits.tessraErrorCode);
    // An unrecognised code becomes nullopt rather than unknown, so that fetch takes its fallback
    // branch and logs the error's description.
    if (reason == DeviceAuthorizationError::unknown) {
        return std::nullopt;
    }
    return reason;
}

// The traits object is kept as a bare pointer for the failure handler, so it must live until the
// request has been answered.
void DeviceAuthenticationURL::fetch(
    DeviceAuthenticationURLClient& client, const classic_auth::BackendClient& traits, Completion completion)
{
    auto shared = std::make_shared<Completion>(std::move(completion));
    const classic_auth::BackendClient* const errorTests = &traits;
    client.deviceAuthenticationURL(
        [shared](const foundation::Dictionary& answer) {
            const logging::Logger logger = componentLogger(QStringLiteral("DeviceAuthenticationURL"));
            // Only the keys of the answer are logged, so the URL value stays out of this entry.
            TESSRA_LOG_DEBUG(logger, "fetch(completion:)", QStringLiteral("object: ") + answer.keys().join(u", "));
            const std::optional<ZVWDeviceAuthenticationURL> decoded = ZVWDeviceAuthenticationURL::decode(answer);
            if (!decoded) {
                TESSRA_LOG_DEBUG(logger, "fetch(completion:)", QStringLiteral("error: the answer holds no \"url\""));
                (*shared)(DeviceAuthorizationError::unknown);
                return;
            }
            (*shared)(decoded->url);
        },
        [shared, errorTests](const foundation::Error& error) {
            if (const std::optional<DeviceAuthorizationError> reason
                = deviceAuthorizationErrorOf(error, errorTests->traits(error))) {
                (*shared)(*reason);
                return;
            }
            TESSRA_LOG_DEBUG(componentLogger(QStringLiteral("DeviceAuthenticationURL")), "fetch(completion:)",
                QStringLiteral("nsError: ") + error.description());
            (*shared)(DeviceAuthorizationError::unknown);
        });
}

} // namespace tessra::authenticator
