#include "tessra/unarchiver/Destination.h"

#include <QStringList>

namespace tessra::unarchiver {

QString destinationForArchive(const QString& archivePath)
{
    QStringList pieces = archivePath.split('.', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        return {};
    }
    pieces.removeLast();
    return pieces.join('.');
}

} // namespace tessra::unarchiver
