#pragma once

#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_volumes/AFPMounter.h>

#include <QString>

#include <optional>
#include <variant>

namespace tessra::system {
class FileOpener;
}

namespace tessra::classic_volumes {

class LocalVolumeService;
class VolumeOpener;

// Why an item could not be opened; each case carries its text's argument.
struct LocalItemOpenerError {
    enum class Kind { needsToMountVolume, couldNotOpen };
    Kind kind;
    QString payload; // the volume's name as shown, or the item's path (its display name without one)

    // "Retry after mounting "<name>" volume." or "Could not open "<last component>"."
    QString errorDescription() const;
    friend bool operator==(const LocalItemOpenerError&, const LocalItemOpenerError&) = default;
};

using LocalItemOpenResult = std::variant<std::monostate, LocalItemOpenerError, MountError>;

// What the opener reaches; all must outlive it.
struct LocalItemOpenerServices {
    LocalVolumeService& volumes;
    const AFPMounter& mounter;
    VolumeOpener& workspace;
    system::FileOpener& files;
    const classic_records::QRVUsersManager& accounts = classic_records::QRVUsersManager::sharedManager();
};

// Opens one service item with the default application through its file on
// the mounted volume; when the volume is not mounted, starts its mount and
// asks the user to try again. Used once per request, on the main thread.
class LocalItemOpener {
public:
    LocalItemOpener(classic_records::QRVItem item, LocalItemOpenerServices services);

    // Empty on success.
    LocalItemOpenResult open() const;

private:
    bool isVolumeConnected() const;

    classic_records::QRVItem m_item;
    LocalItemOpenerServices m_services;
};

} // namespace tessra::classic_volumes
