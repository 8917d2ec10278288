#pragma once

#include <tessra/classic_auth/ClientSettings.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::classic_volumes {

class GvfsVolumeMounter;

// Which entries of the volumes root are our project volumes: those whose
// remount address names the relay's secure port. Reads the file system
// afresh on every query; keeps no list.
class LocalVolumeService {
public:
    LocalVolumeService() = default;
    static LocalVolumeService& shared();

    // classic_records::volumesRoot() at each query.
    QString volumesPath() const;

    std::shared_ptr<const classic_auth::AFPClientSettings> afpSettings() const { return m_afpSettings; }
    void setAfpSettings(std::shared_ptr<const classic_auth::AFPClientSettings> settings)
    {
        m_afpSettings = std::move(settings);
    }

    // Volumes mounted through gvfs: their entries are links into its FUSE
    // root, and their remount address is gvfs's mount. None: kernel mounts only.
    GvfsVolumeMounter* gvfsMounter() const { return m_gvfs; }
    void setGvfsMounter(GvfsVolumeMounter* mounter) { m_gvfs = mounter; }

    // The entries (names as listed, no normalisation) whose remount address
    // is "afp" (or has no scheme) with the secure port; none instead of an
    // empty list, for an unreadable root and before the settings are set.
    std::optional<QStringList> connectedVolumePaths() const;
    std::optional<QList<QUrl>> connectedVolumeURLs() const;
    // Any entry whose remount address has the secure port, whatever its scheme.
    bool hasConnectedVolume() const;
    // gvfs's mount behind the path when there is one, else the kernel
    // mount's source when that is a URL.
    std::optional<QUrl> remountURL(const QString& path) const;

private:
    class Mounts;
    std::optional<QStringList> entryNames() const;

    std::shared_ptr<const classic_auth::AFPClientSettings> m_afpSettings;
    GvfsVolumeMounter* m_gvfs = nullptr;
};

} // namespace tessra::classic_volumes
