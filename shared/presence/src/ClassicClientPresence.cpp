#include "tessra/classic_presence/ClassicClientPresence.h"

#include <tessra/ipc/TrustedPrograms.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QDBusConnection>

namespace {

// TESSRA_CLASSIC_CLIENT names another client executable (a test's stand-in);
// it trusts no more than whoever sets this program's environment already has.
tessra::ipc::TrustedPrograms classicClientPrograms()
{
    tessra::ipc::TrustedPrograms programs
        = tessra::ipc::TrustedPrograms::besideThisProgram({ QStringLiteral("TessraOSX") });
    if (const QString other = qEnvironmentVariable("TESSRA_CLASSIC_CLIENT"); !other.isEmpty()) {
        programs.add(other);
    }
    return programs;
}

} // namespace

extern "C" bool QRVIsTessraAppRunning()
{
    const tessra::ipc::IpcResult<QString> owner
        = tessra::ipc::executableOwningName(QDBusConnection::sessionBus(), tessra::suite::classicBusName);
    return owner && classicClientPrograms().contains(owner.value());
}
