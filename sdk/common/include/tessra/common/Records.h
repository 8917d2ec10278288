#pragma once

#include <tessra/device/DeviceSecret.h>
#include <tessra/device/SystemInfo.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>
#include <tessra/zvwsdk/ZVWOAuthCredential.h>

#include <QString>

#include <optional>

namespace tessra::common {

// One credential and one JSON form for both clients (the item is shared).
using Credential = zvwsdk::ZVWOAuthCredential;
// The registration record and the device secret both clients keep.
using ZVWUserDevice = device::ZVWUserDevice;
using DeviceSecret = device::DeviceSecret;
using DeviceSecretPtr = device::DeviceSecretPtr;
using SystemInfo = device::SystemInfo;

// The signed-in user's enterprise, as far as the File Provider client reads it.
struct ZVWEnterprise {
    qint64 id = 0;
    QString account;
    QString name;
    QString storageType; // "BLOCK STORAGE" or "OBJECT STORAGE"
    // How many days a new shared link is valid by default; none (or 0) when
    // the enterprise sets no limit.
    std::optional<qint64> shareLinkExpirationDays {};

    static inline const QString objectStorage = QStringLiteral("OBJECT STORAGE");

    // Fails when "id", "account", "name" or "storage_type" is missing or
    // mistyped, or when settings.share_link.expiration_days is there but no
    // integer.
    static foundation::Result<ZVWEnterprise> decode(const foundation::Dictionary& json);
};

// The device identity the extension's requests carry.
struct DeviceIdentifier {
    std::optional<QString> digest;
    std::optional<QString> uuid;

    bool operator==(const DeviceIdentifier&) const = default;
    foundation::Dictionary toDictionary() const;
    // Mistyped fields read as absent.
    static DeviceIdentifier fromDictionary(const foundation::Dictionary& dictionary);
};

// The serial number could not be read.
inline const QString systemInfoErrorDomain = QStringLiteral("Common.SystemInfoError");
foundation::Error systemInfoError();

// A malformed answer or stored record.
inline const QString commonErrorDomain = QStringLiteral("Common.CommonError");
enum class CommonErrorCode {
    malformedAnswer = 1,
    malformedItem = 2,
    sharedContainerUnreachable = 3,
    lockFailed = 4,
    invalidRequest = 5, // a request the client refuses to send (an identifier that is no path segment)
    missingValue = 6, // a record lacks a value the caller needs (a file's size)
    sizeMismatch = 7, // what arrived is not as large as the record says
    extensionServiceUnreachable = 8, // the host has no registered domain whose extension it could ask
};
foundation::Error commonError(CommonErrorCode code, const QString& description);

} // namespace tessra::common
