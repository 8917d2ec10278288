#pragma once

#include <tessra/classic_records/QRVVolume.h>

#include <memory>
#include <optional>
#include <vector>

namespace tessra::foundation {
class UserDefaults;
}

namespace tessra::classic_volumes {

inline const QString kVolumeHistoryKey = QStringLiteral("VolumeHistoryKey");

// Where the history is kept.
class VolumeHistoryBackend {
public:
    virtual ~VolumeHistoryBackend() = default;
    // The stored list; an empty one for a missing, foreign or undecodable value.
    virtual std::vector<classic_records::QRVVolume> load() const = 0;
    virtual void save(const std::vector<classic_records::QRVVolume>& volumes) = 0;
};

// A keyed archive of the list under "VolumeHistoryKey".
class UserDefaultsBackend final : public VolumeHistoryBackend {
public:
    explicit UserDefaultsBackend(foundation::UserDefaults& userDefaults)
        : m_userDefaults(userDefaults)
    {
    }
    std::vector<classic_records::QRVVolume> load() const override;
    void save(const std::vector<classic_records::QRVVolume>& volumes) override;

private:
    foundation::UserDefaults& m_userDefaults;
};

// The volumes mounted most recently, newest first, at most 20 after an
// append. Loaded on first read; main thread only.
class VolumeHistory {
public:
    static constexpr std::size_t maxCount = 20;

    explicit VolumeHistory(std::unique_ptr<VolumeHistoryBackend> backend);

    const std::vector<classic_records::QRVVolume>& volumes();
    // In memory only.
    void setVolumes(std::vector<classic_records::QRVVolume> volumes) { m_volumes = std::move(volumes); }
    void append(const classic_records::QRVVolume& volume);
    void clear();

private:
    std::unique_ptr<VolumeHistoryBackend> m_backend;
    std::optional<std::vector<classic_records::QRVVolume>> m_volumes;
};

} // namespace tessra::classic_volumes
