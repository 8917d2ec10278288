/*
 * Reports the classic client as running while its name is registered on the session bus; no bus
 * means no.
 */
#include "tessra/finder_sync/ClassicClientPresence.h"

#include <tessra/classic_app_shared/AppNotifications.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

extern "C" bool QRVIsTessraAppRunning()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(tessra::classic_app::classicBusName).value();
}
