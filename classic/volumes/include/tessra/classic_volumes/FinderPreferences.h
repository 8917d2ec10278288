#pragma once

#include <tessra/foundation/UserDefaults.h>

#include <QString>

namespace tessra::classic_volumes {

// At launch, offers to make the desktop show mounted network volumes, which
// is where mounted project volumes are easiest to reach. The desktop's
// setting is the "show-network-volumes" key of the desktop-icons schema; it
// applies at once, so changing it needs no restart of the file manager.
class FinderPreferences {
public:
    static inline const QString neverChangesKey = QStringLiteral("QRVFinderSettingNeverChanges");
    static inline const QString desktopSchema = QStringLiteral("org.gnome.shell.extensions.ding");
    static inline const QString showNetworkVolumesKey = QStringLiteral("show-network-volumes");

    explicit FinderPreferences(foundation::UserDefaults& defaults = foundation::UserDefaults::standard(),
        QString schemaId = desktopSchema);

    // Asks through the alert presenter unless the user chose never, the
    // desktop already shows them, or the desktop's schema is not installed.
    void checkShowMountedServersOnDesktop();

private:
    foundation::UserDefaults& defaults_;
    QString schemaId_;
};

} // namespace tessra::classic_volumes
