#pragma once

#include "tessra/authenticator/AuthError.h"

#include <tessra/classic_auth/BackendClient.h>
#include <tessra/classic_auth/DeviceAuthorizationError.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QString>

#include <functional>

namespace tessra::authenticator {

// The backend library's call for the one-time device-authentication URL.
// Exactly one block runs, on the main thread.
class DeviceAuthenticationURLClient {
public:
    virtual ~DeviceAuthenticationURLClient() = default;
    virtual void deviceAuthenticationURL(std::function<void(const foundation::Dictionary&)> success,
        std::function<void(const foundation::Error&)> failure)
        = 0;
};

// The call on the REST client; the client must outlive it.
class RestDeviceAuthenticationURLClient final : public DeviceAuthenticationURLClient {
public:
    explicit RestDeviceAuthenticationURLClient(zvwsdk::ZVWRestClient& client = zvwsdk::ZVWRestClient::sharedClient());
    void deviceAuthenticationURL(std::function<void(const foundation::Dictionary&)> success,
        std::function<void(const foundation::Error&)> failure) override;

private:
    zvwsdk::ZVWRestClient& client_;
};

// The decoded answer: only "url" is read.
struct ZVWDeviceAuthenticationURL {
    QString url;
    // None when "url" is missing or not a string.
    static std::optional<ZVWDeviceAuthenticationURL> decode(const foundation::Dictionary& answer);
};

// The device-restriction reason of a failed request: the service's error of
// status 400 or 401 whose code names one of the seven reasons; none otherwise.
std::optional<classic_auth::DeviceAuthorizationError> deviceAuthorizationErrorOf(
    const foundation::Error& error, const classic_auth::BackendErrorTraits& traits);

// Fetches one URL. The URL is a secret: it is never logged.
class DeviceAuthenticationURL {
public:
    using Completion = std::function<void(const Result<QString, classic_auth::DeviceAuthorizationError>&)>;
    // `traits` tells the library's tests on an error (the sign-in client's).
    static void fetch(DeviceAuthenticationURLClient& client, const classic_auth::BackendClient& traits,
        Completion completion);
};

} // namespace tessra::authenticator
