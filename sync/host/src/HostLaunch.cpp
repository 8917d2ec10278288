#include "tessra/sync_host/HostLaunch.h"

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

QString HostLaunch::writeInitialDomain(foundation::UserDefaults& defaults, const QString& environmentID)
{
    const common::TessraBackend backend
        = environmentID == QLatin1String("public") ? common::TessraBackend::production : common::TessraBackend::staging;
    const QString domain = common::domain(backend);
    defaults.setString(common::defaultsInitialDomainKey, domain);
    defaults.synchronize();
    return domain;
}

} // namespace tessra::sync_host
