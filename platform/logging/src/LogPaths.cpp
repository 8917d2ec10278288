#include "tessra/logging/LogPaths.h"

#include <QDir>

namespace tessra::logging {

QString programLogDirectory(const QString& program)
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories must be absolute; a relative value is ignored.
    if (!QDir::isAbsolutePath(stateHome)) {
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(stateHome + QLatin1Char('/') + program + QStringLiteral("/logs"));
}

} // namespace tessra::logging
