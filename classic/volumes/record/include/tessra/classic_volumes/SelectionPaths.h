#pragma once

#include <QString>
#include <QStringList>

namespace tessra::classic_volumes {

// The checks both ends of the file-manager channel make on a selection, so
// that neither takes the other's word for it.

// Every path is written without "..", lies below the volumes root and below one of `volumes`.
bool areOnVolumes(const QStringList& paths, const QStringList& volumes);

// Every path is written without "..", and names a file or folder the user can read.
bool areReadableLocalItems(const QStringList& paths);

} // namespace tessra::classic_volumes
