#pragma once

#include <QString>

namespace tessra::unarchiver {

// The folder an archive is extracted into: the path split at every ".", empty
// pieces dropped, the last piece removed, the rest joined with ".". A path
// without any "." gives the empty string.
QString destinationForArchive(const QString& archivePath);

} // namespace tessra::unarchiver
