#pragma once

#include <tessra/common/OAuthManager.h>
#include <tessra/common/Records.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/Error.h>
#include <tessra/logging/Logger.h>

#include <QString>

#include <functional>
#include <optional>

namespace tessra::sync_host {

// The device restriction's three calls: the approval request, and the status
// checks for the host's own sign-in and for a sign-in in the browser. The
// service's refusals come back unchanged (TessraError values); the callers
// tell them apart. Main thread only.
class DeviceRestrictionManager {
public:
    template <class T> using Done = std::function<void(foundation::Result<T>)>;

    // All three must outlive the manager.
    DeviceRestrictionManager(
        common::SharedContainerDefaults& defaults, const common::SystemInfo& systemInfo, common::OAuthManager& oauth);
    static DeviceRestrictionManager& shared();

    // Registers this machine: "<host name>, <user's full name>", its model,
    // "macOS", the system version and the serial number. Nothing is sent
    // without a serial number.
    void requestPermission(Done<common::ZVWUserDevice> done);
    // Puts the device identity in force (the process's requests and the
    // shared defaults' device identifier for the extension), then asks for
    // the enterprise, which only an admitted machine gets.
    void checkDeviceAuthenticationStatus(
        const std::optional<QString>& digest, const std::optional<QString>& serialNumber, Done<common::ZVWEnterprise> done);
    // The same, answered with the one-time device-authentication URL.
    void checkDeviceAuthenticationStatusForWeb(
        const std::optional<QString>& digest, const std::optional<QString>& serialNumber, Done<QString> done);

private:
    bool putIdentityInForce(const char* operation, const std::optional<QString>& digest,
        const std::optional<QString>& serialNumber);

    common::SharedContainerDefaults& m_defaults;
    const common::SystemInfo& m_systemInfo;
    common::OAuthManager& m_oauth;
    logging::Logger m_logger;
};

} // namespace tessra::sync_host
