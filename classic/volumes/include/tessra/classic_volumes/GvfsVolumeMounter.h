#pragma once

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/system/GvfsMountTracker.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tessra::system {
class FolderOpener;
}

namespace tessra::classic_volumes {

// Opens a volume's AFP address: what the workspace does with it.
class VolumeOpener {
public:
    using Done = std::function<void(const std::optional<QString>& error)>;
    virtual ~VolumeOpener() = default;
    // Starts the mount and returns; `done` (may be empty) runs on the main
    // thread once it has ended, with none on success.
    virtual void openVolume(const classic_records::QRVVolume& volume, const QUrl& address, Done done = {}) = 0;
};

// The volumes root entry of a volume, by the rule of QRVItem::localVolumePath:
// the personal folder by the cloud home, the user's own volume by its name
// without prefix, another's by its name (both in NFD). None when the name
// cannot be an entry ("", ".", "..", "/" or NUL in it).
std::optional<QString> volumeEntryName(
    const classic_records::QRVVolume& volume, const classic_records::QRVUsersManager& accounts);

// The parts of an AFP address gvfs mounts: the first path component is the
// AFP volume, the rest a folder in it.
struct AFPAddress {
    system::GvfsMountSpec mountSpec; // afp-volume with host, port, user, volume
    system::GvfsCredentials credentials;
    QString folder; // "" for the volume's root
};
// None for anything but "afp://" with a host and a volume, or a path that
// steps out of the volume ("." or ".." components).
std::optional<AFPAddress> parseAFPAddress(const QUrl& address);

// The address a gvfs mount would be mounted again from: an AFP volume as
// "afp://user@host:port/volume" (never a password); another type by its
// scheme and host.
std::optional<QUrl> remountAddress(const system::GvfsMountSpec& mountSpec);

// Mounts AFP addresses through gvfs (never "gio mount": that would drop the
// relay's port and put the password in an argument list), then makes the
// volume's entry in the volumes root: a link to its folder under gvfs's
// FUSE root, shown in the file manager. Unmounts through gvfs and removes
// the link. Main thread only.
class GvfsVolumeMounter final : public VolumeOpener {
public:
    // gvfs's FUSE root: "$XDG_RUNTIME_DIR/gvfs".
    static QString defaultFuseRoot();

    GvfsVolumeMounter(system::GvfsMountTracker& tracker, system::FolderOpener& folders,
        const classic_records::QRVUsersManager& accounts = classic_records::QRVUsersManager::sharedManager(),
        QString fuseRoot = defaultFuseRoot());

    void openVolume(const classic_records::QRVVolume& volume, const QUrl& address, Done done = {}) override;

    // gvfs's mounts now; none when gvfs does not answer.
    std::optional<std::vector<system::GvfsMount>> mounts() const;
    // The remount address of the gvfs mount whose FUSE folder holds `path`
    // (links followed); none when no mount does.
    static std::optional<QUrl> remountURL(const QString& path, const std::vector<system::GvfsMount>& mounts);
    // Whether `entry` is one of our links: a symbolic link into the FUSE root.
    bool isGvfsLink(const QString& entry) const;
    // For one of our links: unmounts its gvfs mount, then removes the link.
    // 0, or the busy code -47, or -1; none for any other entry.
    std::optional<int> unmount(const QString& entry);

private:
    std::optional<QString> link(const AFPAddress& address, const QString& entryName) const;

    system::GvfsMountTracker& m_tracker;
    system::FolderOpener& m_folders;
    const classic_records::QRVUsersManager& m_accounts;
    QString m_fuseRoot;
};

} // namespace tessra::classic_volumes
