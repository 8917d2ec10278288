#pragma once

#include <tessra/system/FolderOpener.h>
#include "TessraUnarchiver.h"

#include "tessra/ipc/BusPeers.h"
#include "tessra/ipc/BusService.h"
#include "tessra/ipc/DistributedNotificationCenter.h"

#include <QDBusConnection>

#include <map>
#include <memory>

namespace tessra::unarchiver {

inline constexpr const char* unarchiverServiceName = "com.harrowfield.tessra.macos.unarchiver";
inline constexpr const char* unarchiverObjectPath = "/com/harrowfield/tessra/macos/unarchiver";
inline constexpr const char* unarchiverInterface = "com.harrowfield.tessra.macos.TessraUnarchiverProtocol";

// Serves TessraUnarchiverProtocol on the bus: one TessraUnarchiver per calling
// connection, dropped when that connection leaves the bus; callers of another
// user are refused before they get one.
class ServiceDelegate final {
public:
    ServiceDelegate(QDBusConnection connection, ipc::DistributedNotificationCenter& notifications,
        system::FolderOpener& folders, uint acceptedUid = ipc::BusPeers::currentUid());
    ServiceDelegate(const ServiceDelegate&) = delete;
    ServiceDelegate& operator=(const ServiceDelegate&) = delete;

    // Exports the object and takes the name (NameTaken when another connection has it).
    ipc::IpcStatus publish(const QString& serviceName = QString::fromLatin1(unarchiverServiceName));

    size_t unarchiverCount() const { return m_unarchivers.size(); }
    // Tells of the end of our own bus connection (BusService::connectionLost).
    ipc::BusService& busService() { return m_service; }

private:
    std::shared_ptr<TessraUnarchiver> unarchiverFor(const QString& caller);

    ipc::DistributedNotificationCenter& m_notifications;
    system::FolderOpener& m_folders;
    ipc::BusService m_service;
    std::map<QString, std::shared_ptr<TessraUnarchiver>> m_unarchivers;
};

} // namespace tessra::unarchiver
