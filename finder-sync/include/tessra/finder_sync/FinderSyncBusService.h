#pragma once

#include "tessra/finder_sync/FinderSync.h"

#include <tessra/classic_volumes/PluginElection.h>
#include <tessra/ipc/BusService.h>

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>

#include <functional>
#include <optional>

Q_DECLARE_METATYPE(tessra::finder_sync::FinderSyncMenuItem)

namespace tessra::finder_sync {

QDBusArgument& operator<<(QDBusArgument& argument, const FinderSyncMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, FinderSyncMenuItem& item);

// The extension on the session bus, for the file manager's menu provider:
//   GetMenu(aay paths) → a(ssss) (action, title, tool tip, icon)
//   Perform(s action, aay paths)
//   Quit()
//   property ObservedDirectories (as)
// Paths travel as bytes, as the file system holds them; one that is not
// UTF-8 refuses the whole call rather than being sent on mangled. Perform
// and Quit act on the user's session: only `performers` (the suite's
// programs and the file manager) may call them; the menu is open to the user's processes.
class FinderSyncBusService {
public:
    static inline const QString busName = QStringLiteral("com.harrowfield.TessraOSX.FinderSync");
    // The switch's tool ends a running extension through the same object.
    static inline const QString objectPath = classic_volumes::kExtensionObjectPath;
    static inline const QString interfaceName = classic_volumes::kExtensionInterface;

    FinderSyncBusService(FinderSync& finderSync, std::function<void()> quit, ipc::TrustedPrograms performers,
        QDBusConnection connection = QDBusConnection::sessionBus());

    ipc::IpcStatus publish() { return service_.publish(busName); }

    // The paths as text; none when one of them is not UTF-8, holds a NUL or
    // is relative, and then `problem` says which.
    static std::optional<QStringList> decodePaths(const QList<QByteArray>& paths, QString* problem = nullptr);
    // At most a few dozen characters of what a caller sent, for an error text.
    static QString quoted(const QString& text);
    static void registerTypes();

private:
    std::vector<FinderSyncMenuItem> menuFor(const QStringList& paths);

    FinderSync& finderSync_;
    ipc::BusService service_;
};

} // namespace tessra::finder_sync
