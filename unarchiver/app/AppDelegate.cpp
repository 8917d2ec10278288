/*
 * Announces names with the archive suffix by signal; the match is case-sensitive.
 */
#include "AppDelegate.h"

namespace tessra::unarchiver {

bool AppDelegate::openFile(const QString& fileName)
{
    if (!fileName.endsWith(ext)) {
        return false;
    }
    Q_EMIT applicationOpenedFile(fileName);
    return true;
}

} // namespace tessra::unarchiver
