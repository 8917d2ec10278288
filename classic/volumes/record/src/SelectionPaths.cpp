/*
 * Checks a selection as a whole: one bad path rejects it all, while an empty list passes both
 * checks. Each path is normalised first, and one without a normalised form fails.
 */
#include "tessra/classic_volumes/SelectionPaths.h"

#include <tessra/classic_records/VolumesRoot.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

namespace tessra::classic_volumes {

namespace {
bool isUnder(const QString& path, const QString& folder)
{
    const QString base = QDir::cleanPath(folder);
    // The added slash keeps "/v/AB" from counting as inside "/v/A"; "/" already ends in one.
    return path == base || path.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}
} // namespace

bool areOnVolumes(const QStringList& paths, const QStringList& volumes)
{
    return std::all_of(paths.begin(), paths.end(), [&](const QString& path) {
        const std::optional<QString> plain = classic_records::normalizedLocalPath(path);
        return plain && classic_records::isBelowVolumesRoot(*plain)
            && std::any_of(volumes.begin(), volumes.end(), [&](const QString& volume) { return isUnder(*plain, volume); });
    });
}

bool areReadableLocalItems(const QStringList& paths)
{
    return std::all_of(paths.begin(), paths.end(), [](const QString& path) {
        const std::optional<QString> plain = classic_records::normalizedLocalPath(path);
        if (!plain) {
            return false;
        }
        const QFileInfo info(*plain);
        // Links are followed, and what is neither file nor folder, such as a socket, is refused
        // before access() tests the read right.
        return (info.isFile() || info.isDir()) && ::access(QFile::encodeName(*plain).constData(), R_OK) == 0;
    });
}

} // namespace tessra::classic_volumes
