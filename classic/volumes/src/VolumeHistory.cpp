#include "tessra/classic_volumes/VolumeHistory.h"

#include <tessra/foundation/UserDefaults.h>

#include <algorithm>

namespace tessra::classic_volumes {

using classic_records::QRVVolume;

std::vector<QRVVolume> UserDefaultsBackend::load() const
{
    const std::optional<QByteArray> data = m_userDefaults.data(kVolumeHistoryKey);
    if (!data) {
        return {};
    }
    foundation::Result<std::vector<QRVVolume>> volumes = QRVVolume::unarchivedVolumes(*data);
    return volumes.ok() ? volumes.value() : std::vector<QRVVolume> {};
}

void UserDefaultsBackend::save(const std::vector<QRVVolume>& volumes)
{
    m_userDefaults.setData(kVolumeHistoryKey, QRVVolume::archivedVolumes(volumes));
    (void)m_userDefaults.synchronize(); // saving reports nothing
}

VolumeHistory::VolumeHistory(std::unique_ptr<VolumeHistoryBackend> backend)
    : m_backend(std::move(backend))
{
}

const std::vector<QRVVolume>& VolumeHistory::volumes()
{
    if (!m_volumes) {
        m_volumes = m_backend->load();
    }
    return *m_volumes;
}

void VolumeHistory::append(const QRVVolume& volume)
{
    std::vector<QRVVolume> list { volume };
    for (const QRVVolume& entry : volumes()) {
        if (!entry.isEqual(volume)) {
            list.push_back(entry);
        }
    }
    if (list.size() > maxCount) {
        list.resize(maxCount);
    }
    m_volumes = std::move(list);
    m_backend->save(*m_volumes);
}

void VolumeHistory::clear()
{
    m_volumes = std::vector<QRVVolume> {};
    m_backend->save(*m_volumes);
}

} // namespace tessra::classic_volumes
