/*
 * Works out an extraction folder's path from the archive path's text alone, without touching the
 * file system.
 */
#include "tessra/unarchiver/Destination.h"

namespace tessra::unarchiver {

QString destinationForArchive(const QString& archivePath)
{
    const qsizetype nameStart = archivePath.lastIndexOf('/') + 1;
    const qsizetype extension = archivePath.lastIndexOf('.');
    // With no dot, extension is -1; "/a.b/c" has its last dot at 2 but nameStart 5, so both end
    // here.
    if (extension < nameStart) {
        return {};
    }
    const QStringView stem = QStringView(archivePath).mid(nameStart, extension - nameStart);
    if (stem.isEmpty() || stem == u"." || stem == u"..") {
        return {};
    }
    return archivePath.left(extension);
}

} // namespace tessra::unarchiver
