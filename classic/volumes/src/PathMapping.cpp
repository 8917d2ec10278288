/*
 * Translates local paths below the volumes root into remote paths, and finds the volume that a
 * local path belongs to. A path is normalized and split into components; the first one names the
 * volume folder and is compared with the user's home, own volumes and other volumes, while the
 * rest is carried over in NFC form. Paths outside the root, and folders that match no known name,
 * give no value. The code reads the user record and touches the disk just to tell folders from
 * files.
 */
#include "tessra/classic_volumes/PathMapping.h"

#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_util/StringOperations.h>

#include <QFileInfo>

namespace tessra::classic_volumes {
namespace {

using classic_records::QRVUser;
using classic_records::QRVVolume;

// The components of a path below the volumes root; none for a path
// elsewhere or one that is not plain (".." is refused, never resolved: a
// path through a volume must not map to another one). Only the leading root
// is taken off: the same text further in is an ordinary folder name.
std::optional<QStringList> componentsBelowRoot(const QString& localPath)
{
    const std::optional<QString> path = classic_records::normalizedLocalPath(localPath);
    const std::optional<QString> root = classic_records::normalizedLocalPath(classic_records::volumesRoot());
    if (!path || !root || !classic_records::isBelowVolumesRoot(*path)) {
        return std::nullopt;
    }
    // With root "/V", "/V/Proj/a" leaves "/Proj/a" and yields "Proj", "a". The root itself yields
    // no components and is refused below, so callers may use first() without a check.
    const QStringList components = path->mid(root->size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        return std::nullopt;
    }
    return components;
}

// Canonically equivalent names are the same name: a mounted folder may carry
// either form.
bool sameName(const QString& a, const std::optional<QString>& b)
{
    // A missing or empty record name matches nothing, so an incomplete record cannot claim a
    // folder.
    return b && !b->isEmpty()
        && a.normalized(QString::NormalizationForm_C) == b->normalized(QString::NormalizationForm_C);
}

// The volume folder is a whole component: "Proj" does not hold "Project/a".
bool matchesByName(const QRVVolume& volume, const QString& folder)
{
    // The folder may be named in any of these three ways, so one match is enough.
    return sameName(folder, volume.name) || sameName(folder, volume.nameWithoutPrefixByNFD())
        || sameName(folder, volume.nameByNFD());
}

// Drops the volume folder and joins what is left: "Proj", "a", "b" gives "a/b". NFC is applied
// because the local names may be decomposed.
QString restOf(const QStringList& components)
{
    return classic_util::convertToNFC(components.mid(1).join(QLatin1Char('/')));
}

// Builds the remote path from the record's name, not from the folder name on disk. With lead "/"
// and name "Proj", the volume itself gives "/Proj" and its folder "a" gives "/Proj/a/": a trailing
// slash appears below the volume but not on it.
QString volumePath(const QString& lead, const QRVVolume& volume, const QStringList& components)
{
    const QString base = lead + volume.nameWithoutPrefix.value_or(QString());
    if (components.size() == 1) {
        return base;
    }
    return base + QLatin1Char('/') + restOf(components) + QLatin1Char('/');
}

} // namespace

QList<QUrl> fileURLs(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}

// Gives the folder itself for an existing directory, otherwise the parent. A path that does not
// exist is thus treated like a file: "/a/b" becomes "/a", and "/b" becomes "/".
QString directoryPath(const QString& localPath)
{
    const QFileInfo info(localPath);
    if (info.isDir()) {
        return localPath;
    }
    const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : localPath.left(slash);
}

// Tries home first, then own volumes, then those of others, so an earlier group wins when names
// coincide.
std::optional<QString> remotePath(
    const QString& localPath, const QRVUser& user, const std::optional<QString>& homeRootPrefix)
{
    const std::optional<QStringList> components = componentsBelowRoot(localPath);
    if (!components) {
        return std::nullopt;
    }
    const QString& folder = components->first();
    if (sameName(folder, user.cloudHome)) {
        if (components->size() == 1) {
            // The home folder itself depends on the caller: prefix "/x" gives "/x/0", no prefix
            // gives "/".
            return homeRootPrefix ? *homeRootPrefix + QStringLiteral("/0") : QStringLiteral("/");
        }
        return QLatin1Char('/') + restOf(*components);
    }
    for (const QRVVolume& own : user.ownVolumes()) {
        if (matchesByName(own, folder)) {
            return volumePath(QStringLiteral("/"), own, *components);
        }
    }
    for (const QRVVolume& other : user.notOwnVolumes()) {
        // Other people's volumes are matched by this single name form, unlike own volumes, and get
        // the lead "/.", which sets their remote paths apart from own ones.
        if (sameName(folder, other.nameByNFD())) {
            return volumePath(QStringLiteral("/."), other, *components);
        }
    }
    return std::nullopt;
}

// Maps the containing folder through remotePath() and then adds the file name. A directory is its
// own containing folder, so its mapping is returned unchanged.
std::optional<QString> remotePathForLocalItemPath(const QString& written, const QRVUser& user)
{
    const std::optional<QString> normalized = classic_records::normalizedLocalPath(written);
    if (!normalized) {
        return std::nullopt;
    }
    const QString& localPath = *normalized;
    const std::optional<QString> folderPath = remotePath(directoryPath(localPath), user);
    if (QFileInfo(localPath).isDir()) {
        return folderPath;
    }
    if (!folderPath) {
        return std::nullopt;
    }
    return *folderPath + QLatin1Char('/') + localPath.section(QLatin1Char('/'), -1);
}

// Paths without a mapping are left out, so the result can be shorter than the input and its
// indexes need not line up.
QStringList remotePaths(const QStringList& localPaths, const QRVUser& user)
{
    QStringList paths;
    for (const QString& localPath : localPaths) {
        if (const std::optional<QString> path = remotePathForLocalItemPath(localPath, user)) {
            paths << *path;
        }
    }
    return paths;
}

// Searches the user's whole volume list in stored order and returns the first match as a copy. A
// user without a list gives no value, and so does the home folder unless a volume bears its name.
std::optional<QRVVolume> volume(const QString& localPath, const QRVUser& user)
{
    const std::optional<QStringList> components = componentsBelowRoot(localPath);
    if (!components || !user.volumes) {
        return std::nullopt;
    }
    for (const QRVVolume& candidate : *user.volumes) {
        if (matchesByName(candidate, components->first())) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace tessra::classic_volumes
