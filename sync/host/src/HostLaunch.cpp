/*
 * Turns the command line into a HostLaunch value and holds the texts and checks that go with it.
 * parse() collects flags, the action, the environment and the files or URLs to open without
 * rejecting anything; refusal() then judges the action. writeInitialDomain() stores the domain
 * that belongs to an environment name.
 */
#include "tessra/sync_host/HostLaunch.h"

#include "tessra/sync_host/AppDelegate.h"

#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>

#include <QDir>
#include <QUrl>

namespace tessra::sync_host {
namespace {

const QString environmentPrefix = QStringLiteral("--environment=");
const QString actionPrefix = QStringLiteral("--action=");

} // namespace

std::optional<QString> HostLaunch::environmentIdentifier(const QStringList& arguments)
{
    // The first entry is the program itself and is skipped. The first matching argument wins, so
    // "--environment=public --environment=staging" gives "public". A bare "--environment=" gives
    // an empty string, which is different from no option at all.
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(environmentPrefix)) {
            QString identifier = argument;
            identifier.remove(environmentPrefix);
            return identifier;
        }
    }
    return std::nullopt;
}

HostLaunch HostLaunch::parse(const QStringList& arguments)
{
    HostLaunch launch;
    launch.environmentID = environmentIdentifier(arguments);
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("-TESSRA")) {
            launch.dependent = true;
        } else if (argument == QLatin1String("--publish-file-link")) {
            launch.publishFileLink = true;
        } else if (argument.startsWith(actionPrefix)) {
            // The first action is kept and later ones are ignored. Whether it is a known action is
            // left to refusal().
            if (!launch.action) {
                launch.action = argument.mid(actionPrefix.size());
            }
        } else if (!argument.startsWith(QLatin1Char('-')) && !argument.isEmpty()) {
            const QUrl url(argument, QUrl::StrictMode);
            // A path the file manager or a shell hands over becomes a file URL,
            // encoded: the URL is read strictly later, and a space is no URL character.
            launch.urls.append(url.isValid() && !url.scheme().isEmpty() && !QDir::isAbsolutePath(argument)
                    ? argument
                    : QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)).toString(QUrl::FullyEncoded));
        }
    }
    return launch;
}

const QStringList& HostLaunch::knownActions()
{
    // Both refusal() and usage() read this list, so an action added here is accepted and shown in
    // both texts, in this order.
    static const QStringList actions { AppDelegate::menuAction, AppDelegate::searchAction,
        AppDelegate::createSharedLinkAction, AppDelegate::createFolderSharedLinkAction, AppDelegate::disconnectAction,
        AppDelegate::reimportAction, AppDelegate::exportLogAction, AppDelegate::launchAtLoginAction,
        AppDelegate::logoutAction, AppDelegate::aboutAction, AppDelegate::quitAction };
    return actions;
}

// Returns the message to show, or nothing if the launch may go on. A launch without an action is
// not refused.
std::optional<QString> HostLaunch::refusal() const
{
    if (action && !knownActions().contains(*action)) {
        return QStringLiteral("Tessra: unknown action \"%1\"; the actions are: %2").arg(*action, knownActions().join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

system::ProgramUsage HostLaunch::usage()
{
    // The options form a flat list of pairs, the option followed by its explanation. Adding one
    // without the other would shift all pairs after it.
    return { .program = QStringLiteral("Tessra"),
        .summary = QStringLiteral("the file-provider client of the Tessra service (a tray program)"),
        .usage = { QStringLiteral("[FILE.tessrazip | tessraauth:// URL | tessrasync://settings URL]"),
            QStringLiteral("--action=ACTION"), QStringLiteral("--publish-file-link FILE..."),
            QStringLiteral("--environment=public|staging") },
        .options = { QStringLiteral("--action=ACTION"),
            QStringLiteral("runs a menu command in the running Tessra: ") + knownActions().join(QStringLiteral(", ")),
            QStringLiteral("--publish-file-link"), QStringLiteral("makes a shared link of the local files given"),
            QStringLiteral("--environment=NAME"), QStringLiteral("sets the initial environment and ends"),
            QStringLiteral("-TESSRA"), QStringLiteral("started by the classic client, which hands its account over") } };
}

QString HostLaunch::writeInitialDomain(foundation::UserDefaults& defaults, const QString& environmentID)
{
    // Only "public" selects production. Any other text, including an empty one, selects staging.
    const common::TessraBackend backend
        = environmentID == QLatin1String("public") ? common::TessraBackend::production : common::TessraBackend::staging;
    const QString domain = common::domain(backend);
    defaults.setString(common::defaultsInitialDomainKey, domain);
    // Written out at once because a run with this option ends right after setting the environment.
    defaults.synchronize();
    return domain;
}

} // namespace tessra::sync_host
