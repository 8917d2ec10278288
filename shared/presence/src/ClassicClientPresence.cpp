/*
 * Looks up the executable behind the client's bus name and checks it against a program list
 * rebuilt on each call, so nothing is cached between calls.
 */
#include "tessra/classic_presence/ClassicClientPresence.h"

#include <tessra/ipc/TrustedPrograms.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QDBusConnection>

namespace tessra::classic_presence {

ipc::TrustedPrograms classicClientPrograms()
{
    tessra::ipc::TrustedPrograms programs
        = tessra::ipc::TrustedPrograms::besideThisProgram({ QStringLiteral("TessraOSX") });
    // Unset and set-but-empty both read as empty here, so neither adds an entry.
    if (const QString other = qEnvironmentVariable("TESSRA_CLASSIC_CLIENT"); !other.isEmpty()) {
        programs.add(other);
    }
    return programs;
}

} // namespace tessra::classic_presence

extern "C" bool QRVIsTessraAppRunning()
{
    const tessra::ipc::IpcResult<QString> owner
        = tessra::ipc::executableOwningName(QDBusConnection::sessionBus(), tessra::suite::classicBusName);
    // A failed lookup yields false before the list is built or owner.value() is read.
    return owner && tessra::classic_presence::classicClientPrograms().contains(owner.value());
}
