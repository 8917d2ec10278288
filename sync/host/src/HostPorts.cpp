/*
 * Stands in for the host's actions by logging each request at info level and doing nothing else.
 * Each method passes its own name to logRequest(), which builds the line, so the log shows which
 * actions were asked for and in what order.
 */
#include "tessra/sync_host/HostPorts.h"

#include <tessra/common/Log.h>

namespace tessra::sync_host {

// The detail is added after a space if there is one: for startActivityLogMonitor(_:) the domain's
// identifier follows the operation, while the other requests end with the operation's name.
void LoggingHostPorts::logRequest(const char* operation, const QString& detail)
{
    QString text = QStringLiteral("HostPorts.") + QString::fromLatin1(operation);
    if (!detail.isEmpty()) {
        text += QLatin1Char(' ') + detail;
    }
    TESSRA_LOG_INFO(common::commonLogger(QStringLiteral("HostPorts")), operation, text);
}

void LoggingHostPorts::startHostService()
{
    logRequest("startHostService()");
}

// Reports success although nothing is loaded, so a caller carries on as it would after a migration
// that found no data.
foundation::Result<void> LoggingHostPorts::loadDataFromClassicTessra()
{
    logRequest("loadDataFromClassicTessra()");
    return {};
}

void LoggingHostPorts::startTransferStatusTracking()
{
    logRequest("startTransferStatusTracking()");
}

void LoggingHostPorts::stopTransferStatusTracking()
{
    logRequest("stopTransferStatusTracking()");
}

void LoggingHostPorts::startActivityLogMonitor(const fileprovider::Domain& domain)
{
    logRequest("startActivityLogMonitor(_:)", domain.identifier());
}

void LoggingHostPorts::stopActivityLogMonitor()
{
    logRequest("stopActivityLogMonitor()");
}

void LoggingHostPorts::showAboutPanel()
{
    logRequest("showAboutPanel(_:)");
}

void LoggingHostPorts::disconnect()
{
    logRequest("disconnect(_:)");
}

void LoggingHostPorts::reimport()
{
    logRequest("reimport(_:)");
}

void LoggingHostPorts::createDirectSharedLink()
{
    logRequest("createDirectSharedLink(_:)");
}

void LoggingHostPorts::createSharedLink()
{
    logRequest("createSharedLink(_:)");
}

void LoggingHostPorts::exportLog()
{
    logRequest("exportLog(_:)");
}

void LoggingHostPorts::toggleLaunchAtLogin()
{
    logRequest("toggleLaunchAtLogin(_:)");
}

} // namespace tessra::sync_host
