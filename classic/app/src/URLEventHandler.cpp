/*
 * Checks a link handed to the application and turns it into a window to show and, on one route, a
 * folder to open. handleURLEvent() wants a link that parses, has a host and an accepted scheme,
 * and names the configured web host. With a connected volume it compares the link's user with the
 * stored login; without one it passes the link to handleOpenFinderRequest(), which readies the
 * relay and records the folder. That folder waits in folderToOpen_ until takeFolderToOpen() hands
 * it out.
 */
#include "tessra/classic_app/URLEventHandler.h"

#include "ClassicLog.h"

#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/logging/LogText.h>

#include <QRegularExpression>

namespace tessra::classic_app {
namespace {

logging::Logger delegateLogger()
{
    return classicLogger(QStringLiteral("AppDelegate"));
}

QString eventTag()
{
    return QStringLiteral("[AppDelegate][handleURLEvent(_:withReplyEvent:)");
}

// The user information of an address that would not parse, cut for the log.
QString withoutUserInfo(const QString& text)
{
    static const QRegularExpression userInfo(QStringLiteral("//[^/?#]*@"));
    // The removal comes before the clipping: a cut made first could drop the "@", and the user
    // information would then no longer match and would stay in the line.
    return logging::clippedForLog(QString(text).replace(userInfo, QStringLiteral("//")));
}

const char* const eventFunction = "handleURLEvent(_:withReplyEvent:)";
const char* const finderFunction = "handleOpenFinderRequest(with:)";

} // namespace

URLEventHandler::URLEventHandler(URLSchemeService& schemes, ShellPorts& ports, URLEventShell shell)
    : schemes_(schemes)
    , ports_(ports)
    , shell_(std::move(shell))
{
}

// Hands the folder out once. A missing or empty folder gives no result.
std::optional<QString> URLEventHandler::takeFolderToOpen()
{
    if (!folderToOpen_ || folderToOpen_->isEmpty()) {
        return std::nullopt;
    }
    // The exchange clears the member while returning its value, so a second call does not open the
    // same folder again.
    return std::exchange(folderToOpen_, std::nullopt);
}

void URLEventHandler::showAuthWindowForHost()
{
    // Before the environment is set there is no host to sign in to, and the request passes without
    // a window.
    if (const std::optional<classic_auth::AppEnvironment>& environment = shell_.appEnvironment()) {
        shell_.showAuthWindow(environment->apiSettings->host());
    }
}

void URLEventHandler::handleURLEvent(const std::optional<QString>& urlString)
{
    const logging::Logger logger = delegateLogger();
    TESSRA_LOG_INFO(logger, eventFunction, eventTag() + QStringLiteral("]"));
    if (!urlString) {
        TESSRA_LOG_WARNING(logger, eventFunction, eventTag() + QStringLiteral("] urlString is nil."));
        return;
    }
    const std::optional<WrittenURL> url = WrittenURL::parse(*urlString);
    // A link that parses but has no host is refused as well. Its own display form is logged then,
    // while text that did not parse goes through withoutUserInfo() first.
    if (!url || !url->host) {
        const QString shown = url ? url->display : withoutUserInfo(*urlString);
        TESSRA_LOG_WARNING(
            logger, eventFunction, eventTag() + QStringLiteral("] could not create url with ") + shown + QLatin1Char('.'));
        return;
    }
    TESSRA_LOG_DEBUG(logger, eventFunction, eventTag() + QStringLiteral("] url: ") + url->display);
    TESSRA_LOG_DEBUG(logger, eventFunction, eventTag() + QStringLiteral("] url.absoluteString: ") + url->display);
    TESSRA_LOG_DEBUG(logger, eventFunction, eventTag() + QStringLiteral("] url.host: ") + logging::clippedForLog(*url->host));
    TESSRA_LOG_INFO(logger, eventFunction, eventTag() + QStringLiteral("] handleURLEvent url: ") + url->display);
    if (!schemes_.canHandleURL(*url)) {
        TESSRA_LOG_ERROR(
            logger, eventFunction, eventTag() + QStringLiteral("] URL scheme mismatch. (") + url->display + QLatin1Char(')'));
        return;
    }
    const std::optional<classic_auth::AppEnvironment>& environment = shell_.appEnvironment();
    if (!environment) {
        TESSRA_LOG_WARNING(logger, eventFunction, eventTag() + QStringLiteral("] webFQDN is nil."));
        return;
    }
    const QString webFQDN = environment->apiSettings->webFQDN();
    // A server with a port (the development hosts) names it in its links as well.
    if (!url->namesWebHost(webFQDN)) {
        TESSRA_LOG_WARNING(logger, eventFunction,
            eventTag() + QStringLiteral("]  Web FQDN mismatch. ") + logging::clippedForLog(url->hostAndPort())
                + QStringLiteral(" : ") + webFQDN);
        return;
    }
    // With no volume connected there is no session to compare against, so the link takes the route
    // that prepares one.
    if (!ports_.hasConnectedVolume()) {
        handleOpenFinderRequest(*url);
        return;
    }
    const std::optional<QString> login = shell_.storedLogin();
    if (!login) {
        return;
    }
    const std::optional<QStringList> components = url->pathComponents();
    // The user name is the component at index 1, so at least two are needed.
    if (!components || components->size() < 2) {
        return;
    }
    const QString& user = components->at(1);
    // On this route the projects window is shown and the link's folder is not recorded.
    if (user == *login) {
        shell_.showProjectsWindow();
        return;
    }
    TESSRA_LOG_INFO(logger, eventFunction,
        eventTag() + QStringLiteral("] username mismatch. ") + *login + QStringLiteral(" : ") + user);
    // The other user's volumes have to be gone before the sign-in window appears. If unmounting
    // fails, the present session stays as it is.
    if (ports_.unmountVolumes()) {
        showAuthWindowForHost();
    }
}

void URLEventHandler::handleOpenFinderRequest(const WrittenURL& url)
{
    const logging::Logger logger = delegateLogger();
    // The relay comes first: if it is not running and cannot be launched, the request ends with
    // the volumes still mounted and no folder recorded.
    if (!ports_.isRelayRunning()) {
        TESSRA_LOG_INFO(logger, finderFunction,
            QStringLiteral("[AppDelegate][handleOpenFinderRequest(with:)] stone is not running"));
        if (!ports_.launchStone()) {
            return;
        }
    }
    // Volumes that stay mounted end the request before a folder is recorded.
    if (!ports_.unmountVolumes()) {
        return;
    }
    const std::optional<QStringList> components = url.pathComponents();
    if (!components) {
        // Such a path could leave the user's volume.
        TESSRA_LOG_WARNING(logger, finderFunction,
            QStringLiteral("[AppDelegate][handleOpenFinderRequest(with:)] unusable folder path: ") + url.display);
        return;
    }
    if (components->size() < 2) {
        return;
    }
    const QString& user = components->at(1);
    // With "ann" at index 1 and "docs" and "a" after it, the folder is the volumes root followed
    // by "/ann/docs/a". With nothing after the user, the join is empty and the path ends in
    // "/ann/". It is stored before the login is looked at, so it is still there after a sign-in.
    folderToOpen_ = classic_records::volumesRoot() + QLatin1Char('/') + user + QLatin1Char('/')
        + components->mid(2).join(QLatin1Char('/'));
    const std::optional<QString> login = shell_.storedLogin();
    if (!login) {
        showAuthWindowForHost();
        return;
    }
    // The matching user needs no new sign-in. A missing login and a different one both lead to the
    // authentication window, with the folder kept for later.
    if (*login == user) {
        shell_.showProjectsWindow();
        return;
    }
    TESSRA_LOG_ERROR(logger, finderFunction,
        QStringLiteral("[AppDelegate][handleOpenFinderRequest(with:)] mismatch username ") + user + QStringLiteral(" != ")
            + *login);
    showAuthWindowForHost();
}

} // namespace tessra::classic_app
