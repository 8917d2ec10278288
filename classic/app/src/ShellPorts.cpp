#include "tessra/classic_app/ShellPorts.h"

#include "ClassicLog.h"

namespace tessra::classic_app {
namespace {

// Paths may name the user's files: the count is enough here.
QString countOf(const QStringList& paths)
{
    return QString::number(paths.size()) + QStringLiteral(" paths");
}

} // namespace

void LoggingShellPorts::logRequest(const QString& request)
{
    // The request's name is the function label of the line.
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("ShellPorts")), request.section(QLatin1Char('('), 0, 0) + QStringLiteral("()"),
        QStringLiteral("[ShellPorts] ") + request);
}

void LoggingShellPorts::createSoftwareUpdaterController() { logRequest(QStringLiteral("createSoftwareUpdaterController()")); }
void LoggingShellPorts::registerURLScheme(const QString& scheme)
{
    logRequest(QStringLiteral("registerURLScheme(%1)").arg(scheme));
}
void LoggingShellPorts::checkShowMountedServersOnDesktop() { logRequest(QStringLiteral("checkShowMountedServersOnDesktop()")); }
void LoggingShellPorts::setLoginItemRegistered(bool registered)
{
    logRequest(QStringLiteral("setLoginItemRegistered(%1)").arg(registered ? QStringLiteral("true") : QStringLiteral("false")));
}
void LoggingShellPorts::runFinderSyncPluginkitCommand(const QString& command)
{
    logRequest(QStringLiteral("runFinderSyncPluginkitCommand(%1)").arg(command));
}
void LoggingShellPorts::setupFinderSyncWormhole() { logRequest(QStringLiteral("setupFinderSyncWormhole()")); }
void LoggingShellPorts::registerWorkspaceEventObserver() { logRequest(QStringLiteral("registerWorkspaceEventObserver()")); }
void LoggingShellPorts::startAppInfoReport() { logRequest(QStringLiteral("startAppInfoReport()")); }
void LoggingShellPorts::stopAppInfoReport() { logRequest(QStringLiteral("stopAppInfoReport()")); }
bool LoggingShellPorts::unmountVolumes()
{
    logRequest(QStringLiteral("unmountVolumes()"));
    return true;
}
void LoggingShellPorts::scheduleFinderSyncAppLaunched() { logRequest(QStringLiteral("scheduleFinderSyncAppLaunched()")); }
void LoggingShellPorts::handleURLEvent(const QString&) { logRequest(QStringLiteral("handleURLEvent()")); }
void LoggingShellPorts::setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings&)
{
    logRequest(QStringLiteral("setLocalVolumeAFPSettings()"));
}
void LoggingShellPorts::restartRelay(const classic_auth::AFPClientSettings& settings)
{
    logRequest(QStringLiteral("restartRelay(%1, %2)").arg(settings.stoneHostPort(), settings.stoneSPort()));
}
void LoggingShellPorts::terminateRelay() { logRequest(QStringLiteral("terminateRelay()")); }
bool LoggingShellPorts::isServiceReachable()
{
    logRequest(QStringLiteral("isServiceReachable()"));
    return false;
}
bool LoggingShellPorts::launchStone()
{
    logRequest(QStringLiteral("launchStone()"));
    return false;
}
std::optional<QUrl> LoggingShellPorts::constructAFPURL(const classic_records::QRVVolume&, qint64 securePort)
{
    logRequest(QStringLiteral("constructAFPURL(%1)").arg(securePort));
    return std::nullopt;
}
void LoggingShellPorts::openURL(const QUrl&) { logRequest(QStringLiteral("openURL()")); }
void LoggingShellPorts::appendToVolumeHistory(const classic_records::QRVVolume&)
{
    logRequest(QStringLiteral("appendToVolumeHistory()"));
}
void LoggingShellPorts::updateFinderSyncSettings(
    const classic_records::QRVEnterpriseSettings&, const classic_records::QRVUser&)
{
    logRequest(QStringLiteral("updateFinderSyncSettings()"));
}
void LoggingShellPorts::setUpPusher(const classic_records::QRVUser&) { logRequest(QStringLiteral("setUpPusher()")); }
void LoggingShellPorts::showProjectsWindow() { logRequest(QStringLiteral("showProjectsWindow()")); }
void LoggingShellPorts::showSearchWindow() { logRequest(QStringLiteral("showSearchWindow()")); }
void LoggingShellPorts::showDeliveringDirectFileWindow() { logRequest(QStringLiteral("showDeliveringDirectFileWindow()")); }
void LoggingShellPorts::showChooseItemWindow(TransferBehavior behavior, const QStringList& uploadPaths)
{
    logRequest(QStringLiteral("showChooseItemWindow(%1, %2)")
                   .arg(behavior == TransferBehavior::download ? QStringLiteral("download") : QStringLiteral("upload"),
                       countOf(uploadPaths)));
}
void LoggingShellPorts::showDownloadListWindow() { logRequest(QStringLiteral("showDownloadListWindow()")); }
void LoggingShellPorts::showItemMailWindow(const QStringList& paths)
{
    logRequest(QStringLiteral("showItemMailWindow(%1)").arg(countOf(paths)));
}
void LoggingShellPorts::showShareLinkWindow(const QStringList& paths)
{
    logRequest(QStringLiteral("showShareLinkWindow(%1)").arg(countOf(paths)));
}
void LoggingShellPorts::showDirectItemMailWindow(const QStringList& paths)
{
    logRequest(QStringLiteral("showDirectItemMailWindow(%1)").arg(countOf(paths)));
}
void LoggingShellPorts::viewOnWeb(const QString&) { logRequest(QStringLiteral("viewOnWeb()")); }
void LoggingShellPorts::showCommentWindow(const QString&) { logRequest(QStringLiteral("showCommentWindow()")); }
void LoggingShellPorts::showMetadataWindow(const QString&) { logRequest(QStringLiteral("showMetadataWindow()")); }
void LoggingShellPorts::launchSyncApp() { logRequest(QStringLiteral("launchSyncApp()")); }
void LoggingShellPorts::checkEnterprisePlanAndShowProposalWindow()
{
    logRequest(QStringLiteral("checkEnterprisePlanAndShowProposalWindow()"));
}
void LoggingShellPorts::dismissAllWindows() { logRequest(QStringLiteral("dismissAllWindows()")); }
void LoggingShellPorts::unsubscribePusher() { logRequest(QStringLiteral("unsubscribePusher()")); }
void LoggingShellPorts::stopReachability() { logRequest(QStringLiteral("stopReachability()")); }
void LoggingShellPorts::clearVolumeHistory() { logRequest(QStringLiteral("clearVolumeHistory()")); }
void LoggingShellPorts::resetFinderSyncSettings() { logRequest(QStringLiteral("resetFinderSyncSettings()")); }

} // namespace tessra::classic_app
