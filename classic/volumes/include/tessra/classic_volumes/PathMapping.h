#pragma once

#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVVolume.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Local paths on the mounted volumes (under classic_records::volumesRoot())
// and the service's remote paths of the same items. Remote conventions: the
// personal folder is "/", an own volume "/<nameWithoutPrefix>", another
// owner's "/.<nameWithoutPrefix>".
namespace tessra::classic_volumes {

QList<QUrl> fileURLs(const QStringList& paths);

// The path itself when it names an existing folder, else its parent.
QString directoryPath(const QString& localPath);

// The remote path of a local folder; none outside the volumes root, on a
// volume the user does not have, or for a path with a ".." component. `homeRootPrefix` turns the personal
// folder's root into "<prefix>/0".
std::optional<QString> remotePath(const QString& localPath, const classic_records::QRVUser& user,
    const std::optional<QString>& homeRootPrefix = std::nullopt);

// The remote path of a local file or folder: a file's is its folder's, "/"
// and its name (a doubled "/" after a folder path ending in "/": the service
// ignores empty segments).
std::optional<QString> remotePathForLocalItemPath(const QString& localPath, const classic_records::QRVUser& user);

// The remote paths of those items that have one, in order.
QStringList remotePaths(const QStringList& localPaths, const classic_records::QRVUser& user);

// The first of the user's volumes that holds the path.
std::optional<classic_records::QRVVolume> volume(const QString& localPath, const classic_records::QRVUser& user);

} // namespace tessra::classic_volumes
