#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tessra::device {

// Where this machine's identity is read from. Tests point the paths at files
// of their own and replace the functions.
struct SystemInfoSources {
    QString productSerialPath = QStringLiteral("/sys/class/dmi/id/product_serial");
    QString machineIdPath = QStringLiteral("/etc/machine-id");
    QString productNamePath = QStringLiteral("/sys/class/dmi/id/product_name");
    std::function<QString()> hostName; // empty: QSysInfo::machineHostName()
    std::function<QString()> userFullName; // empty: the passwd entry's full name
    std::function<QString()> productVersion; // empty: QSysInfo::productVersion()
};

// The platform serial number (the device identifier of the device
// restriction), the model identifier and the system version.
class SystemInfo {
public:
    explicit SystemInfo(SystemInfoSources sources = {});

    // The board's serial number when it can be read (it usually needs root),
    // trimmed; else an identifier derived from the machine id, which must not
    // leave the machine itself (machineAppSpecificId). None, with an error
    // logged, when neither gives one.
    std::optional<QString> ioServiceSerialNumber() const;
    // The hardware model identifier ("MacBookPro14,3" on Apple hardware);
    // empty when it cannot be read.
    QString modelIdentifier() const;
    // Always three decimal numbers joined by ".": "12" gives "12.0.0".
    QString osVersion() const;
    QString hostName() const;
    QString userFullName() const;

private:
    SystemInfoSources sources_;
};

// Fixed for this client, so that its machine-specific identifier stays the same
// across runs and differs from any other program's.
inline constexpr char deviceIdentifierApplicationId[] = "c029caf6bdf5444e961adf14d9b2eae6";

// The machine id (32 hex digits, as in /etc/machine-id) turned into an
// identifier for one application, as sd_id128_get_machine_app_specific() does:
// HMAC-SHA256 keyed with the machine id over the application id, its first 16
// bytes marked as a version-4 UUID, in 32 lower-case hex digits. None when
// either is not 32 hex digits.
std::optional<QString> machineAppSpecificId(const QString& machineId, const QString& applicationId);

// The description of this machine sent with a device registration.
struct DeviceInfo {
    QString description; // "<host name>, <user's full name>"
    QString detail; // the model's readable name, or the identifier
    QString os; // "macOS", the value the service knows
    QString version;
    QString uuid; // the device identifier: the serial number

    static DeviceInfo make(const QString& uuid, const SystemInfo& systemInfo = SystemInfo());
};

inline const QString userDeviceErrorDomain = QStringLiteral("tessra.classic-auth.user-device");

// The registered device as the service answers a registration.
struct ZVWUserDevice {
    qint64 userID = 0;
    QString digest;
    QString uuid;
    std::optional<QString> deviceDescription;
    std::optional<QDateTime> permittedAt; // wire form: seconds since 2001-01-01T00:00:00Z

    // Fails when "user_id", "digest" or "uuid" is missing, or any present
    // value has the wrong type; null optional values give none.
    static foundation::Result<ZVWUserDevice> decode(const foundation::Value& json);
    // For the log: every field but the digest.
    QString description() const;
};

} // namespace tessra::device
