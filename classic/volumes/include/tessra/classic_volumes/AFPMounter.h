#pragma once

#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Error.h>

#include <QString>
#include <QUrl>

#include <variant>

namespace tessra::classic_auth {
class UserSecretStore;
}

namespace tessra::classic_volumes {

class LocalVolumeService;
class QRVStoneExecutor;

enum class MountError { failedToLaunchStone = 0, failedToPrepareAFPURL = 1, invalidCloudHome = 2, notAuthorized = 3 };
// The case name, which is what a caller shows.
QString mountErrorName(MountError error);

enum class UnmountError { fileIsBusy, unknown };

// The address received through the URL scheme asking to open a folder.
struct AFPSURL {
    QUrl url;
};

// A URL, or the reason none could be made.
using AFPURLResult = std::variant<QUrl, MountError>;

// Starts the relay before a mount, builds a volume's AFP address through it,
// and unmounts the volumes mounted through it. Main thread only.
class AFPMounter {
public:
    // The file-busy code of an unmount.
    static constexpr int fileBusyCode = -47;

    // All must outlive the mounter.
    AFPMounter(const classic_auth::UserSecretStore& secrets, QRVStoneExecutor& executor, LocalVolumeService& volumes,
        QString fusermount = QStringLiteral("fusermount3"));

    // Starts the relay when it does not run; false is failedToLaunchStone.
    std::optional<MountError> launchStone() const;
    // "afp://<login>:<password>@localhost:<port>/<volume path>", with the
    // stored password and the signed-in user of QRVUsersManager.
    AFPURLResult constructAFPURL(const classic_records::QRVVolume& volume, qint64 securePort) const;
    // Unmounts every volume of the relay's port, each announced to the
    // mount monitors first; the first failure shows its alert and ends with
    // false.
    bool unmountVolumes() const;

private:
    // 0, fileBusyCode, or another failure code.
    int unmount(const QString& path) const;

    const classic_auth::UserSecretStore& m_secrets;
    QRVStoneExecutor& m_executor;
    LocalVolumeService& m_volumes;
    QString m_fusermount;
};

} // namespace tessra::classic_volumes
