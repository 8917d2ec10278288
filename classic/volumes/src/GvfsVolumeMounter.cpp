/*
 * Mounts AFP volumes through gvfs and shows each as a symbolic link in the volumes folder that
 * leads to its FUSE folder. openVolume turns the address into a mount spec, has the tracker mount
 * it, then finds the result in the tracker's list, links it and opens the link. unmount goes the
 * other way, from the link's target to the mount, and removes the link last. The links themselves
 * are the record: no table of mounted volumes is kept here, and a link belongs to this class if it
 * points inside the FUSE root.
 */
#include "tessra/classic_volumes/GvfsVolumeMounter.h"

#include "VolumesLog.h"

#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/AFPMounter.h>
#include <tessra/system/FolderOpener.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <glib.h>

namespace tessra::classic_volumes {
namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("GvfsVolumeMounter"));
    return instance;
}

const QString kAfpVolume = QStringLiteral("afp-volume");

// The name becomes a single entry in the volumes folder, so a name such as ".." or "a/b", which
// would lead to another place, is refused.
bool usableComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool sameHost(const QString& one, const QString& other)
{
    return one.compare(other, Qt::CaseInsensitive) == 0;
}

// The mount gvfs made for `mountSpec` (it may drop keys it does not keep, never
// change the ones that name the volume).
const system::GvfsMount* mountFor(const system::GvfsMountSpec& mountSpec, const std::vector<system::GvfsMount>& mounts)
{
    // Type, host and volume must agree, the host without regard to case. The port is compared only
    // if the mount lists one, and the user only if both sides name one. The result points into
    // mounts and is valid no longer than that vector.
    for (const system::GvfsMount& mount : mounts) {
        const system::GvfsMountSpec& other = mount.mountSpec;
        if (other.value(QStringLiteral("type")) != kAfpVolume
            || !sameHost(other.value(QStringLiteral("host")), mountSpec.value(QStringLiteral("host")))
            || other.value(QStringLiteral("volume")) != mountSpec.value(QStringLiteral("volume"))) {
            continue;
        }
        const QString port = other.value(QStringLiteral("port"));
        if (!port.isEmpty() && port != mountSpec.value(QStringLiteral("port"))) {
            continue;
        }
        const QString user = other.value(QStringLiteral("user"));
        if (!user.isEmpty() && !mountSpec.value(QStringLiteral("user")).isEmpty()
            && user != mountSpec.value(QStringLiteral("user"))) {
            continue;
        }
        return &mount;
    }
    return nullptr;
}

bool isInside(const QString& path, const QString& folder)
{
    // The added slash keeps "/run/gvfs2" from counting as inside "/run/gvfs". An empty folder, as
    // for a mount without a FUSE folder, contains nothing.
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// A path through a volumes-root link, with the link replaced by its target;
// the FUSE side is never asked (a hung backend must not hang us).
QString throughLink(const QString& path)
{
    const QString root = classic_records::volumesRoot() + QLatin1Char('/');
    if (!path.startsWith(root)) {
        return path;
    }
    // Only the first name below the root can be one of the links. If "/V/Photos" links to
    // "/run/gvfs/x", the path "/V/Photos/a" becomes "/run/gvfs/x/a"; a path that is the link
    // itself becomes just the target.
    const qsizetype slash = path.indexOf(QLatin1Char('/'), root.size());
    const QString entry = slash < 0 ? path : path.left(slash);
    const QFileInfo info(entry);
    if (!info.isSymLink()) {
        return path;
    }
    return info.symLinkTarget() + (slash < 0 ? QString() : path.mid(slash));
}

} // namespace

// Gives the name of the volume's link: the user's folder name for a home volume, the name without
// its prefix for an own volume, the full name for others. Empty when there is no name or it cannot
// be a file name.
std::optional<QString> volumeEntryName(
    const classic_records::QRVVolume& volume, const classic_records::QRVUsersManager& accounts)
{
    std::optional<QString> name;
    if (volume.homeVolume) {
        name = accounts.currentUserMyFolderName();
    } else {
        const classic_records::QRVUsersManager::UserPointer me = accounts.me();
        name = volume.isOwnVolumeWithUserID(me ? me->identifier : std::nullopt) ? volume.nameWithoutPrefixByNFD()
                                                                                : volume.nameByNFD();
    }
    if (!name || !usableComponent(*name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<AFPAddress> parseAFPAddress(const QUrl& address)
{
    if (!address.isValid() || address.scheme() != QLatin1String("afp") || address.host().isEmpty()) {
        return std::nullopt;
    }
    // Our addresses never carry a query: a "?" there was part of a name.
    QString path = address.path(QUrl::FullyDecoded);
    if (address.hasQuery()) {
        path += QLatin1Char('?') + address.query(QUrl::FullyDecoded);
    }
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        return std::nullopt;
    }
    for (const QString& component : components) {
        // The folder is later appended to the FUSE path as text, so a ".." left in it could lead
        // out of the volume.
        if (component == QLatin1String(".") || component == QLatin1String("..") || component.contains(QChar(0))) {
            return std::nullopt;
        }
    }
    AFPAddress parts;
    parts.mountSpec.items[QStringLiteral("type")] = kAfpVolume;
    parts.mountSpec.items[QStringLiteral("host")] = address.host();
    // QUrl reports a missing port as -1; the key is then left out, so gvfs uses its default.
    if (address.port() >= 0) {
        parts.mountSpec.items[QStringLiteral("port")] = QString::number(address.port());
    }
    parts.credentials.user = address.userName(QUrl::FullyDecoded);
    parts.credentials.password = address.password(QUrl::FullyDecoded);
    if (!parts.credentials.user.isEmpty()) {
        parts.mountSpec.items[QStringLiteral("user")] = parts.credentials.user;
    }
    parts.mountSpec.items[QStringLiteral("volume")] = components.front();
    parts.folder = components.mid(1).join(QLatin1Char('/'));
    return parts;
}

// The reverse of parseAFPAddress, without password and folder. The scheme is the type up to its
// first "-", so "afp-volume" gives "afp". Types other than AFP get scheme, host and port alone.
std::optional<QUrl> remountAddress(const system::GvfsMountSpec& mountSpec)
{
    const QString type = mountSpec.value(QStringLiteral("type"));
    const QString host = mountSpec.value(QStringLiteral("host"));
    if (type.isEmpty() || host.isEmpty()) {
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(type.section(QLatin1Char('-'), 0, 0));
    url.setHost(host);
    bool numeric = false;
    const int port = mountSpec.value(QStringLiteral("port")).toInt(&numeric);
    // A missing or unreadable port is simply left out of the address.
    if (numeric && port > 0 && port < 65536) {
        url.setPort(port);
    }
    if (type == kAfpVolume) {
        // The values are plain text, so decoded mode is needed here and for the path: a "%41" in a
        // name must stay as it is and not turn into "A".
        url.setUserName(mountSpec.value(QStringLiteral("user")), QUrl::DecodedMode);
        url.setPath(QLatin1Char('/') + mountSpec.value(QStringLiteral("volume")), QUrl::DecodedMode);
    }
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QString GvfsVolumeMounter::defaultFuseRoot()
{
    return QFile::decodeName(g_get_user_runtime_dir()) + QStringLiteral("/gvfs");
}

GvfsVolumeMounter::GvfsVolumeMounter(system::GvfsMountTracker& tracker, system::FolderOpener& folders,
    const classic_records::QRVUsersManager& accounts, QString fuseRoot)
    : m_tracker(tracker)
    , m_folders(folders)
    , m_accounts(accounts)
    , m_fuseRoot(std::move(fuseRoot))
{
}

// Reports through done on each way out, with no error text on success. The early failures call it
// before this method returns, the others when the tracker answers.
void GvfsVolumeMounter::openVolume(const classic_records::QRVVolume& volume, const QUrl& address, Done done)
{
    const auto finish = [done](const std::optional<QString>& error) {
        if (error) {
            TESSRA_LOG_ERROR(logger(), "openVolume", QStringLiteral("[GvfsVolumeMounter] ") + *error);
        }
        if (done) {
            done(error);
        }
    };
    const std::optional<QString> entryName = volumeEntryName(volume, m_accounts);
    if (!entryName) {
        finish(QStringLiteral("the volume has no name usable in the volumes folder"));
        return;
    }
    const std::optional<AFPAddress> parts = parseAFPAddress(address);
    if (!parts) {
        // The password is removed because this text goes to both the log and the caller.
        finish(QStringLiteral("not an AFP volume address: ") + address.toDisplayString(QUrl::RemovePassword));
        return;
    }
    TESSRA_LOG_INFO(logger(), "openVolume",
        QStringLiteral("[GvfsVolumeMounter] mount: ") + address.toDisplayString(QUrl::RemovePassword));
    // The answer may come after this method has returned, so the callback holds copies of the
    // address parts and the name. It uses the mounter through this, which must still exist by
    // then.
    m_tracker.mountLocation(parts->mountSpec, parts->credentials,
        [this, parts = *parts, entryName = *entryName, finish](const ipc::IpcStatus& status) {
            const std::optional<std::vector<system::GvfsMount>> current = mounts();
            // "Already mounted" is a failure to gvfs but not to us.
            if (!status.ok() && !(current && mountFor(parts.mountSpec, *current))) {
                finish(QStringLiteral("gvfs could not mount the volume: ") + status.error().description());
                return;
            }
            const std::optional<QString> error = link(parts, entryName);
            if (error) {
                finish(error);
                return;
            }
            m_folders.open(QUrl::fromLocalFile(classic_records::volumesRoot() + QLatin1Char('/') + entryName));
            finish(std::nullopt);
        });
}

// Puts the link in place and returns an error text, or nothing on success. For a mount at
// "/run/gvfs/x" and folder "Photos" the link points to "/run/gvfs/x/Photos".
std::optional<QString> GvfsVolumeMounter::link(const AFPAddress& address, const QString& entryName) const
{
    const std::optional<std::vector<system::GvfsMount>> current = mounts();
    const system::GvfsMount* mount = current ? mountFor(address.mountSpec, *current) : nullptr;
    if (!mount) {
        return QStringLiteral("gvfs does not list the volume it mounted");
    }
    if (mount->fuseMountPoint.isEmpty()) {
        return QStringLiteral("gvfs gives the volume no folder (is gvfsd-fuse running?)");
    }
    const QString target
        = mount->fuseMountPoint + (address.folder.isEmpty() ? QString() : QLatin1Char('/') + address.folder);
    const QString root = classic_records::volumesRoot();
    if (!QDir().mkpath(root)) {
        return QStringLiteral("cannot make the volumes folder ") + root;
    }
    const QString entry = root + QLatin1Char('/') + entryName;
    const QFileInfo existing(entry);
    // Links are tested with isSymLink because exists() follows them and says no for a link whose
    // target is gone. An entry that is not a gvfs link is left untouched, even if it dangles.
    if (existing.isSymLink() && isGvfsLink(entry)) {
        QFile::remove(entry); // an older link of ours: this mount replaces it
    } else if (existing.isSymLink() || existing.exists()) {
        return QStringLiteral("the volumes folder already holds an entry ") + entryName
            + QStringLiteral(" that is not ours");
    }
    // QFile::link does not replace an existing entry, which is why the old link had to be removed
    // first.
    if (!QFile::link(target, entry)) {
        return QStringLiteral("cannot link ") + entry;
    }
    TESSRA_LOG_INFO(logger(), "openVolume", QStringLiteral("[GvfsVolumeMounter] linked: ") + entry);
    return std::nullopt;
}

// No value means that the listing failed, which differs from an empty list, where gvfs has no
// mounts.
std::optional<std::vector<system::GvfsMount>> GvfsVolumeMounter::mounts() const
{
    ipc::IpcResult<std::vector<system::GvfsMount>> listed = m_tracker.listMounts();
    if (!listed) {
        TESSRA_LOG_ERROR(logger(), "mounts", QStringLiteral("[GvfsVolumeMounter] ") + listed.error().description());
        return std::nullopt;
    }
    return listed.value();
}

// Finds the mount that holds the path, which may be given through a link in the volumes folder or
// as a FUSE path. Nothing is returned for a path outside the listed mounts.
std::optional<QUrl> GvfsVolumeMounter::remountURL(const QString& path, const std::vector<system::GvfsMount>& mounts)
{
    const QString resolved = throughLink(path);
    for (const system::GvfsMount& mount : mounts) {
        if (isInside(resolved, mount.fuseMountPoint)) {
            return remountAddress(mount.mountSpec);
        }
    }
    return std::nullopt;
}

// Judges by the link's text alone, so a link whose mount has ended still counts as ours. A link to
// the FUSE root itself does not, as it names no volume.
bool GvfsVolumeMounter::isGvfsLink(const QString& entry) const
{
    const QFileInfo info(entry);
    return info.isSymLink() && isInside(info.symLinkTarget(), m_fuseRoot) && info.symLinkTarget() != m_fuseRoot;
}

// No value tells AFPMounter::unmount that the entry is not ours; otherwise the codes are the ones
// it returns itself.
std::optional<int> GvfsVolumeMounter::unmount(const QString& entry)
{
    if (!isGvfsLink(entry)) {
        return std::nullopt;
    }
    const QString target = QFileInfo(entry).symLinkTarget();
    const std::optional<std::vector<system::GvfsMount>> current = mounts();
    // Without the list it is unknown whether the volume is still mounted, so the link stays.
    if (!current) {
        return -1;
    }
    for (const system::GvfsMount& mount : *current) {
        if (!isInside(target, mount.fuseMountPoint)) {
            continue;
        }
        QString message;
        switch (m_tracker.unmount(mount, &message)) {
        case system::GvfsUnmountResult::done:
            // Leaves only the switch; the break after it ends the loop, since the mount has been
            // dealt with.
            break;
        case system::GvfsUnmountResult::busy:
            // A busy or failed unmount returns before the link is removed, so the volume stays
            // reachable and can be tried again.
            return AFPMounter::fileBusyCode;
        case system::GvfsUnmountResult::failed:
            TESSRA_LOG_ERROR(logger(), "unmount", QStringLiteral("[GvfsVolumeMounter] ") + message);
            return -1;
        }
        break;
    }
    // Unmounted now, or earlier by someone else: the link goes either way.
    QFile::remove(entry);
    return 0;
}

} // namespace tessra::classic_volumes
