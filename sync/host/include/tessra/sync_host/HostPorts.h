#pragma once

#include <tessra/fileprovider/Domain.h>
#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::sync_host {

// The host's work that lives beside the application delegate: the account
// import, the sign-in and take-down of the domain, the host service and the
// status menu's commands. The delegate calls each at the moment its own work
// fixes; LoggingHostPorts stands in for what is not built yet and logs what
// it was asked.
class HostPorts {
public:
    virtual ~HostPorts() = default;

    // Launch.
    virtual void startHostService() = 0;
    // The classic client's account, once; an error is logged by the caller.
    virtual foundation::Result<void> loadDataFromClassicTessra() = 0;

    // While signed in: the transfer poll and the activity-log monitor.
    virtual void startTransferStatusTracking() = 0;
    virtual void stopTransferStatusTracking() = 0;
    virtual void startActivityLogMonitor(const fileprovider::Domain& domain) = 0;
    virtual void stopActivityLogMonitor() = 0;

    // The status menu's commands.
    virtual void showAboutPanel() = 0;
    virtual void disconnect() = 0;
    virtual void reimport() = 0;
    virtual void createDirectSharedLink() = 0;
    // Developer builds only.
    virtual void createSharedLink() = 0;
    virtual void exportLog() = 0;
    virtual void toggleLaunchAtLogin() = 0;
};

// Logs each request at info ("HostPorts.disconnect(_:)") and does nothing
// else; an import finds nothing to import (the program imports through
// Migrator).
class LoggingHostPorts : public HostPorts {
public:
    void startHostService() override;
    foundation::Result<void> loadDataFromClassicTessra() override;
    void startTransferStatusTracking() override;
    void stopTransferStatusTracking() override;
    void startActivityLogMonitor(const fileprovider::Domain& domain) override;
    void stopActivityLogMonitor() override;
    void showAboutPanel() override;
    void disconnect() override;
    void reimport() override;
    void createDirectSharedLink() override;
    void createSharedLink() override;
    void exportLog() override;
    void toggleLaunchAtLogin() override;

protected:
    static void logRequest(const char* operation, const QString& detail = {});
};

} // namespace tessra::sync_host
