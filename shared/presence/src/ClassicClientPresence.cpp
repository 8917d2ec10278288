/*
 * Asks the session bus for the classic client's name; without a connection, or on a failed reply,
 * the answer is false.
 */
#include "tessra/classic_presence/ClassicClientPresence.h"

#include <tessra/suite/SuiteNotifications.h>


#include <QDBusConnection>
#include <QDBusConnectionInterface>

extern "C" bool QRVIsTessraAppRunning()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(tessra::suite::classicBusName).value();
}
