#pragma once

#include "tessra/file_provider_daemon/ProviderDaemon.h"

#include <tessra/ipc/BusService.h>

#include <map>

namespace tessra::file_provider_daemon {

// The desktop's string search (org.gnome.Shell.SearchProvider2) over the
// extensions' search: a result is "<domain>/<identifier>"; activating one
// opens the item's path in the mounted folder.
class SearchProviderService {
public:
    static inline const QString objectPath = QStringLiteral("/com/harrowfield/tessra/FileProvider/SearchProvider");
    static inline const QString interfaceName = QStringLiteral("org.gnome.Shell.SearchProvider2");

    struct Actions {
        std::function<void(const QString& path)> openPath;
        std::function<void(const QString& terms)> launchSearch;
    };

    SearchProviderService(ProviderDaemon& daemon, QDBusConnection connection, Actions actions);
    ~SearchProviderService();
    SearchProviderService(const SearchProviderService&) = delete;
    SearchProviderService& operator=(const SearchProviderService&) = delete;

    // Exports the object on the connection (its bus name is the manager's).
    ipc::IpcStatus publish();

private:
    void search(const ipc::BusRequest& request, const QStringList& terms);

    ProviderDaemon& daemon_;
    Actions actions_;
    std::unique_ptr<ipc::BusService> service_;
    std::mutex mutex_;
    std::map<QString, QString> names_; // result id → the name it was found under
};

} // namespace tessra::file_provider_daemon
