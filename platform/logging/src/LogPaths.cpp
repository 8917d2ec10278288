#include "tessra/logging/LogPaths.h"

#include <QDir>

namespace tessra::logging {

QString programLogDirectory(const QString& program)
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // The base directory specification ignores relative paths.
    if (!QDir::isAbsolutePath(stateHome)) {
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(stateHome + QLatin1Char('/') + program + QStringLiteral("/logs"));
}

} // namespace tessra::logging
