#pragma once

#include <tessra/common/Entry.h>
#include <tessra/common/VolumeRole.h>

#include <QString>
#include <QStringList>

namespace tessra::file_provider {

// Badge identifiers: the bundle identifier and a fixed suffix, each built
// once for the life of the process.
const QString& projectFolderDecoration();
const QString& projectRoleDecoration(common::VolumeRole role);

// A project folder's two badges, folder first; nothing for any other entry.
QStringList decorations(const common::Entry& entry);

} // namespace tessra::file_provider
