#pragma once

#include "tessra/file_provider_daemon/ProviderDaemon.h"

#include <tessra/ipc/BusService.h>
#include <tessra/ipc/TrustedPrograms.h>

#include <QObject>

#include <map>
#include <memory>

namespace tessra::file_provider_daemon {

// The manager on the session bus (fileprovider::manager_bus): each method
// forwards to the daemon and answers once; every failure is the manager's
// bus error carrying the error (an unknown domain included). A connected
// service object stays until its caller releases it or leaves the bus. The
// calls that change domains are answered only for `domainChangers` and this
// program itself, told apart by executable.
class ManagerService {
public:
    ManagerService(ProviderDaemon& daemon, QDBusConnection connection, ipc::TrustedPrograms domainChangers);
    ~ManagerService();
    ManagerService(const ManagerService&) = delete;
    ManagerService& operator=(const ManagerService&) = delete;

    // Takes the bus name; NameTaken when another instance has it.
    ipc::IpcStatus publish(const QString& busName);
    std::size_t connectedServiceCount() const { return connected_.size(); }

private:
    ProviderDaemon& daemon_;
    QDBusConnection connection_;
    std::unique_ptr<ipc::BusService> service_;
    struct ConnectedService {
        QString caller;
        std::shared_ptr<fp::ServiceObject> object;
    };
    std::map<QString, ConnectedService> connected_; // by object path; main thread
};

} // namespace tessra::file_provider_daemon
