#pragma once

#include <QString>

namespace tessra::unarchiver {

// The folder an archive is extracted into: beside the archive, named after its
// file name without the last extension ("/a..b/x.y.tessrazip" gives
// "/a..b/x.y"). Dots elsewhere in the path are ordinary characters. A file name
// without an extension, or one that would leave "", "." or "..", gives the
// empty string.
QString destinationForArchive(const QString& archivePath);

} // namespace tessra::unarchiver
