/*
 * Turns an app-group identifier into a folder below the user's generic data location, checking the
 * name first because it becomes a path component, and creating the folder on first use.
 */
#include <tessra/foundation/AppGroup.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace tessra::foundation {

namespace {
const QString appGroupErrorDomain = QStringLiteral("tessra.foundation.app-group");
}

bool AppGroupContainer::isValidIdentifier(const QString& groupIdentifier)
{
    // The first character cannot be a dot, so "." and ".." are refused, and a slash does not
    // match, which keeps the group to one path component.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,254}$"));
    return pattern.match(groupIdentifier).hasMatch();
}

Result<QString> AppGroupContainer::path(const QString& groupIdentifier)
{
    if (!isValidIdentifier(groupIdentifier)) {
        return Error::withDescription(
            appGroupErrorDomain, 1, QStringLiteral("Invalid app-group identifier \"%1\"").arg(groupIdentifier));
    }
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome)) {
        return Error::withDescription(appGroupErrorDomain, 2, QStringLiteral("No data folder is available"));
    }
    const QString folder = QDir(dataHome).filePath(groupIdentifier);
    // EEXIST is accepted, so repeated or concurrent calls succeed; a new folder is open to its
    // owner alone.
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return Error::withDescription(
            appGroupErrorDomain, 3, QStringLiteral("Cannot create the app-group folder %1").arg(folder));
    }
    // EEXIST is also reported when a plain file has the name, so the type is checked separately.
    if (!QFileInfo(folder).isDir()) {
        return Error::withDescription(
            appGroupErrorDomain, 3, QStringLiteral("The app-group path %1 is not a folder").arg(folder));
    }
    return folder;
}

} // namespace tessra::foundation
