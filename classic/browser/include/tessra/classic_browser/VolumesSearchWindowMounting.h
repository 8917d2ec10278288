#pragma once

#include <tessra/classic_browser/SearchWindowController.h>
#include <tessra/classic_volumes/AFPMounter.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/system/FileOpener.h>

namespace tessra::classic_browser {

// The search window's mounting over the volume library: the relay and the
// AFP address of the mounter, the volume service's connected volumes and
// relay settings, a volume opener (gvfs) and the desktop's file opener. All
// must outlive it.
class VolumesSearchWindowMounting final : public SearchWindowMounting {
public:
    VolumesSearchWindowMounting(const classic_volumes::AFPMounter& mounter, const classic_volumes::LocalVolumeService& volumes,
        classic_volumes::VolumeOpener& opener, system::FileOpener& files)
        : m_mounter(mounter)
        , m_volumes(volumes)
        , m_opener(opener)
        , m_files(files)
    {
    }

    std::optional<QStringList> connectedVolumePaths() override { return m_volumes.connectedVolumePaths(); }
    bool openFile(const QString& path) override { return m_files.openFile(path); }
    std::optional<MountFailure> launchStone() override
    {
        if (const auto error = m_mounter.launchStone()) {
            return MountFailure { classic_volumes::mountErrorName(*error) };
        }
        return std::nullopt;
    }
    // The current relay settings' port; 0 (no address can be made) without them.
    qint64 securePort() override
    {
        const auto settings = m_volumes.afpSettings();
        return settings ? settings->securePort() : 0;
    }
    std::variant<QUrl, MountFailure> constructAFPURL(const classic_records::QRVVolume& volume, qint64 port) override
    {
        const classic_volumes::AFPURLResult address = m_mounter.constructAFPURL(volume, port);
        if (const auto* error = std::get_if<classic_volumes::MountError>(&address)) {
            return MountFailure { classic_volumes::mountErrorName(*error) };
        }
        return std::get<QUrl>(address);
    }
    void openVolumeURL(const classic_records::QRVVolume& volume, const QUrl& url) override
    {
        m_opener.openVolume(volume, url);
    }

private:
    const classic_volumes::AFPMounter& m_mounter;
    const classic_volumes::LocalVolumeService& m_volumes;
    classic_volumes::VolumeOpener& m_opener;
    system::FileOpener& m_files;
};

} // namespace tessra::classic_browser
