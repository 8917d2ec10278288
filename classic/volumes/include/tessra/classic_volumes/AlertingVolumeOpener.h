#pragma once

#include <tessra/classic_volumes/GvfsVolumeMounter.h>

namespace tessra::classic_volumes {

// A volume opener that tells the user why a mount failed: gvfs, asked over
// D-Bus, shows nothing of its own. The alert is a sheet on the active window
// (application-modal when none is active); the window stays usable behind it.
// Then `done` as the opener it wraps would call it. Main thread only.
class AlertingVolumeOpener final : public VolumeOpener {
public:
    explicit AlertingVolumeOpener(VolumeOpener& opener);
    void openVolume(const classic_records::QRVVolume& volume, const QUrl& address, Done done = {}) override;

private:
    VolumeOpener& m_opener;
};

} // namespace tessra::classic_volumes
