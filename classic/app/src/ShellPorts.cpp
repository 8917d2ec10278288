/*
 * Stands in for the desktop shell by writing every request to the log and doing nothing else. The
 * methods build a text such as unmountVolumes() and pass it to logRequest, which also derives the
 * log line's label from that text. Those that return a value give a fixed answer after logging, so
 * a caller runs on without a relay, a mounted volume or a volume history. Arguments that hold
 * records, file paths or URLs are left out or reduced to a count.
 */
#include "tessra/classic_app/ShellPorts.h"

#include "ClassicLog.h"

namespace tessra::classic_app {
namespace {

// Paths may name the user's files: the count is enough here.
QString countOf(const QStringList& paths)
{
    // An empty list gives "0 paths" and a single entry "1 paths"; the noun does not change with
    // the number.
    return QString::number(paths.size()) + QStringLiteral(" paths");
}

} // namespace

// Takes the whole request text and cuts it at the first parenthesis for the label: restartRelay(a,
// b) is logged under restartRelay(), while the message keeps the arguments. A text without a
// parenthesis would still get the pair appended.
void LoggingShellPorts::logRequest(const QString& request)
{
    // The request's name is the function label of the line.
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("ShellPorts")), request.section(QLatin1Char('('), 0, 0) + QStringLiteral("()"),
        QStringLiteral("[ShellPorts] ") + request);
}

void LoggingShellPorts::checkShowMountedServersOnDesktop() { logRequest(QStringLiteral("checkShowMountedServersOnDesktop()")); }
void LoggingShellPorts::runFinderSyncPluginkitCommand(const QString& command)
{
    logRequest(QStringLiteral("runFinderSyncPluginkitCommand(%1)").arg(command));
}
void LoggingShellPorts::setupFinderSyncWormhole() { logRequest(QStringLiteral("setupFinderSyncWormhole()")); }
void LoggingShellPorts::startAppInfoReport() { logRequest(QStringLiteral("startAppInfoReport()")); }
void LoggingShellPorts::stopAppInfoReport() { logRequest(QStringLiteral("stopAppInfoReport()")); }
bool LoggingShellPorts::unmountVolumes()
{
    logRequest(QStringLiteral("unmountVolumes()"));
    // Success lets a caller that waits for a clean unmount go on.
    return true;
}
void LoggingShellPorts::scheduleFinderSyncAppLaunched() { logRequest(QStringLiteral("scheduleFinderSyncAppLaunched()")); }
void LoggingShellPorts::setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings&)
{
    logRequest(QStringLiteral("setLocalVolumeAFPSettings()"));
}
void LoggingShellPorts::restartRelay(const classic_auth::AFPClientSettings& settings)
{
    // The two-argument arg() fills both places in one pass, so a percent sign inside the first
    // value is not taken for a place marker.
    logRequest(QStringLiteral("restartRelay(%1, %2)").arg(settings.stoneHostPort(), settings.stoneSPort()));
}
void LoggingShellPorts::terminateRelay() { logRequest(QStringLiteral("terminateRelay()")); }
bool LoggingShellPorts::launchStone()
{
    logRequest(QStringLiteral("launchStone()"));
    // Agrees with isRelayRunning() below: no relay is started behind these ports, so a caller is
    // told not to count on one.
    return false;
}
std::optional<QUrl> LoggingShellPorts::constructAFPURL(const classic_records::QRVVolume&, qint64 securePort)
{
    logRequest(QStringLiteral("constructAFPURL(%1)").arg(securePort));
    return std::nullopt;
}
void LoggingShellPorts::openVolumeURL(const classic_records::QRVVolume&, const QUrl&)
{
    logRequest(QStringLiteral("openVolumeURL()"));
}
void LoggingShellPorts::appendToVolumeHistory(const classic_records::QRVVolume&)
{
    logRequest(QStringLiteral("appendToVolumeHistory()"));
}
void LoggingShellPorts::updateFinderSyncSettings(
    const classic_records::QRVEnterpriseSettings&, const classic_records::QRVUser&)
{
    logRequest(QStringLiteral("updateFinderSyncSettings()"));
}
void LoggingShellPorts::setUpPusher(const classic_records::QRVUser&, const classic_auth::PushServerSettings&, AppStore&)
{
    logRequest(QStringLiteral("setUpPusher()"));
}
void LoggingShellPorts::showProjectsWindow() { logRequest(QStringLiteral("showProjectsWindow()")); }
void LoggingShellPorts::showSearchWindow() { logRequest(QStringLiteral("showSearchWindow()")); }
void LoggingShellPorts::showDeliveringDirectFileWindow() { logRequest(QStringLiteral("showDeliveringDirectFileWindow()")); }
void LoggingShellPorts::showChooseItemWindow(TransferBehavior behavior, const QStringList& uploadPaths)
{
    // An upload of two paths is logged as showChooseItemWindow(upload, 2 paths). A behavior other
    // than download is written as upload.
    logRequest(QStringLiteral("showChooseItemWindow(%1, %2)")
                   .arg(behavior == TransferBehavior::download ? QStringLiteral("download") : QStringLiteral("upload"),
                       countOf(uploadPaths)));
}
void LoggingShellPorts::showDownloadListWindow() { logRequest(QStringLiteral("showDownloadListWindow()")); }
void LoggingShellPorts::prepareUploadListWindow() { logRequest(QStringLiteral("prepareUploadListWindow()")); }
void LoggingShellPorts::unsubscribePusher() { logRequest(QStringLiteral("unsubscribePusher()")); }
void LoggingShellPorts::clearVolumeHistory() { logRequest(QStringLiteral("clearVolumeHistory()")); }
std::vector<classic_records::QRVVolume> LoggingShellPorts::recentVolumes()
{
    logRequest(QStringLiteral("recentVolumes()"));
    return {};
}
void LoggingShellPorts::resetFinderSyncSettings() { logRequest(QStringLiteral("resetFinderSyncSettings()")); }
bool LoggingShellPorts::isRelayRunning()
{
    logRequest(QStringLiteral("isRelayRunning()"));
    return false;
}
bool LoggingShellPorts::hasConnectedVolume()
{
    logRequest(QStringLiteral("hasConnectedVolume()"));
    return false;
}
std::optional<QStringList> LoggingShellPorts::connectedVolumeURLs()
{
    logRequest(QStringLiteral("connectedVolumeURLs()"));
    // No list at all, which a caller can tell apart from an empty list of connected volumes.
    return std::nullopt;
}
void LoggingShellPorts::sendTarget(const QStringList& urls)
{
    logRequest(QStringLiteral("sendTarget(%1)").arg(urls.size()));
}
void LoggingShellPorts::openFile(const QString&) { logRequest(QStringLiteral("openFile()")); }
} // namespace tessra::classic_app
