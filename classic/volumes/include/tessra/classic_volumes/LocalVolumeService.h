#pragma once

#include <tessra/classic_auth/ClientSettings.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::classic_volumes {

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

    // The entries (names as listed, no normalisation) whose remount address
    // is "afp" (or has no scheme) with the secure port; none instead of an
    // empty list, for an unreadable root and before the settings are set.
    std::optional<QStringList> connectedVolumePaths() const;
    std::optional<QList<QUrl>> connectedVolumeURLs() const;
    // Any entry whose remount address has the secure port, whatever its scheme.
    bool hasConnectedVolume() const;
    static std::optional<QUrl> remountURL(const QString& path);

private:
    std::optional<QStringList> entryNames() const;

    std::shared_ptr<const classic_auth::AFPClientSettings> m_afpSettings;
};

} // namespace tessra::classic_volumes
